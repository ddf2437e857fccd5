// Builds the bytes of icon files, one-image members and PNG streams for tests.
#ifndef ICONTOOLS_TESTS_SUPPORT_ICO_BUILDER_H_
#define ICONTOOLS_TESTS_SUPPORT_ICO_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::string;

// One directory entry's fields and the image data it describes.
struct Image {
  uint8_t width = 16;
  uint8_t height = 16;
  uint8_t color_count = 0;
  uint8_t reserved = 0;
  uint16_t planes = 1;
  uint16_t bit_count = 32;
  Bytes data;
};

// Returns the little-endian bytes of value, width bytes long.
Bytes le(uint32_t value, int width);

// Returns a PNG stream whose IHDR gives width x height, padded with
// extra_bytes of filler after the IHDR chunk.
Bytes png_stream(uint32_t width, uint32_t height, size_t extra_bytes = 20);

// Returns a DIB-like image of size bytes (a BITMAPINFOHEADER size, then a
// pattern that depends on seed).
Bytes dib_data(size_t size, uint8_t seed);

// Returns a 16-byte directory entry for image with the given data offset.
Bytes entry_bytes(const Image& image, uint32_t offset);

// Returns an icon file with its images back to back after the directory.
Bytes ico_file(const std::vector<Image>& images);

// Returns a one-image ICO member holding image (entry offset 22).
Bytes single_ico(const Image& image);

// Returns image as gathr describes a PNG member: the IHDR width and height
// (0 for 256 or more), colour count 0, planes 1, and the bits a pixel takes
// by the IHDR's depth and colour type (32 for an undefined type or a stream
// that ends before them).
Image as_png_entry(Image image);

#endif  // ICONTOOLS_TESTS_SUPPORT_ICO_BUILDER_H_
