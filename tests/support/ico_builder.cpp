/*
 * Builds icon files and image streams as byte strings, so that appending lays out the fields and a
 * zero byte is data like any other. ico_file() and single_ico() write the directory through
 * entry_bytes() and put the image data after it; as_png_entry() goes the other way and derives
 * entry fields from a stream's own header.
 */
#include "tests/support/ico_builder.h"

namespace {

Bytes be32(uint32_t value) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
  return out;
}

}  // namespace

Bytes le(uint32_t value, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

Bytes png_stream(uint32_t width, uint32_t height, size_t extra_bytes) {
  Bytes out("\x89PNG\r\n\x1a\n", 8);
  out += be32(13) + "IHDR" + be32(width) + be32(height);
  // The length is explicit because a literal taken as a C string would end at its first zero.
  out += Bytes("\x08\x06\x00\x00\x00", 5);  // depth 8, RGBA, no interlace
  out += be32(0x1234abcd);                  // a CRC nobody checks here
  for (size_t i = 0; i < extra_bytes; ++i) {
    out += static_cast<char>(i * 7 + width);
  }
  return out;
}

Bytes dib_data(size_t size, uint8_t seed) {
  Bytes out = le(40, 4);
  while (out.size() < size) {
    out += static_cast<char>(seed + out.size() * 13);
  }
  // Changes the result only for a size below 4, where it cuts the size field short.
  out.resize(size);
  return out;
}

Bytes entry_bytes(const Image& image, uint32_t offset) {
  Bytes out;
  out += static_cast<char>(image.width);
  out += static_cast<char>(image.height);
  out += static_cast<char>(image.color_count);
  out += static_cast<char>(image.reserved);
  out += le(image.planes, 2) + le(image.bit_count, 2);
  out += le(static_cast<uint32_t>(image.data.size()), 4) + le(offset, 4);
  return out;
}

Bytes ico_file(const std::vector<Image>& images) {
  Bytes out = le(0, 2) + le(1, 2) + le(static_cast<uint32_t>(images.size()), 2);
  // Data starts after the 6-byte header and the 16-byte entries: at 38 for two images.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  Bytes data;
  for (const Image& image : images) {
    out += entry_bytes(image, offset);
    offset += static_cast<uint32_t>(image.data.size());
    data += image.data;
  }
  return out + data;
}

Bytes single_ico(const Image& image) {
  return le(0, 2) + le(1, 2) + le(1, 2) + entry_bytes(image, 22) + image.data;
}

namespace {

// The entry byte for a PNG side stored big-endian at data[at]: the side up to
// 255, 0 for 256 or more.
uint8_t side_byte(const Bytes& data, size_t at) {
  // A side of 256 is stored as 00 00 01 00, so its third byte makes the result 0; 48 stays 48.
  const bool large = data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 0;
  return large ? 0 : static_cast<uint8_t>(data[at + 3]);
}

}  // namespace

Image as_png_entry(Image image) {
  image.width = side_byte(image.data, 16);
  image.height = side_byte(image.data, 20);
  image.color_count = 0;
  image.reserved = 0;
  image.planes = 1;
  image.bit_count = 32;
  if (image.data.size() >= 26) {
    const int depth = static_cast<uint8_t>(image.data[24]);
    // Bits are depth times samples per pixel: depth 8 with type 6 gives 32, while a palette pixel
    // (type 3) is a single index of depth bits. An undefined type keeps the 32 set above.
    switch (image.data[25]) {
      case 0:
      case 3:
        image.bit_count = static_cast<uint16_t>(depth);
        break;
      case 2:
        image.bit_count = static_cast<uint16_t>(depth * 3);
        break;
      case 4:
        image.bit_count = static_cast<uint16_t>(depth * 2);
        break;
      case 6:
        image.bit_count = static_cast<uint16_t>(depth * 4);
        break;
    }
  }
  return image;
}
