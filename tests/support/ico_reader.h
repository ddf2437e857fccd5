// Reads an icon file's directory back into its images, for comparing icons.
#ifndef ICONTOOLS_TESTS_SUPPORT_ICO_READER_H_
#define ICONTOOLS_TESTS_SUPPORT_ICO_READER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ico_builder.h"

struct StoredImage {
  Bytes entry;  // the 16 entry bytes as stored
  Bytes data;   // the bytes the entry points at
  bool png() const { return data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
};

// Returns the images of icon; fails the test when its directory or an entry
// points outside it.
std::vector<StoredImage> read_icon(const Bytes& icon);

// Returns whether two icons hold the same images in the same order: the same
// image bytes, and the same entry fields but for the image offset and, for a
// PNG image, the fields a packer derives from the stream.
bool same_images(const Bytes& a, const Bytes& b);

// Returns success when actual equals expected, or a short account of where
// they first differ (rather than both in full).
::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected);

#endif  // ICONTOOLS_TESTS_SUPPORT_ICO_READER_H_
