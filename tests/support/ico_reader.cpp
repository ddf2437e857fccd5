/*
 * Parses an icon's directory into entries paired with their data, and compares icons on that
 * parsed form, so that two files may lay their data out differently and still match. read_icon
 * reports a malformed icon as a test failure and returns the images read up to that point, so
 * callers carry on with a shorter list.
 */
#include "tests/support/ico_reader.h"

#include <gtest/gtest.h>

namespace {

// Works from the highest byte down. The caller must have checked that at + width lies within
// bytes.
uint32_t le_at(const Bytes& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  }
  return value;
}

}  // namespace

std::vector<StoredImage> read_icon(const Bytes& icon) {
  std::vector<StoredImage> images;
  if (icon.size() < 6) {
    ADD_FAILURE() << "no icon header";
    return images;
  }
  const uint32_t count = le_at(icon, 4, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    if (at + 16 > icon.size()) {
      ADD_FAILURE() << "entry " << i << " lies outside the icon";
      return images;
    }
    StoredImage image;
    image.entry = icon.substr(at, 16);
    const uint32_t length = le_at(icon, at + 8, 4);
    const uint32_t offset = le_at(icon, at + 12, 4);
    // Added in 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFF0 with length 0x20 would
    // come out as 0x10 and pass.
    if (uint64_t{offset} + length > icon.size()) {
      ADD_FAILURE() << "image " << i << " lies outside the icon";
      return images;
    }
    image.data = icon.substr(offset, length);
    images.push_back(image);
  }
  return images;
}

bool same_images(const Bytes& a, const Bytes& b) {
  const std::vector<StoredImage> left = read_icon(a);
  const std::vector<StoredImage> right = read_icon(b);
  if (left.size() != right.size()) {
    return false;
  }
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i].data != right[i].data) {
      return false;
    }
    // A PNG entry's size, colour count, planes and bit count are derived by
    // the packer; only the length must agree.
    const bool png = left[i].png();
    // Bytes 8 to 11 hold the length, and a DIB is compared from byte 0. Both stop before byte 12,
    // where the offset starts, as that depends on the layout.
    const size_t compared_from = png ? 8 : 0;
    if (left[i].entry.substr(compared_from, 12 - compared_from) !=
        right[i].entry.substr(compared_from, 12 - compared_from)) {
      return false;
    }
  }
  return true;
}

::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  // Where one is a prefix of the other, this stops at the shorter one's size.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    ++at;
  }
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first differing at byte " << at;
}
