/*
 * Pins down the byte-level layout of icon files: little-endian fields, entry offsets, and the
 * fixed patterns matched against headers and PNG data.
 */
#include "core/ico.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(IcoRecords, LittleEndianAccessorsRoundTrip) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  put_u16(bytes, 0xBEEF);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBE);
  EXPECT_EQ(get_u16(bytes), 0xBEEF);

  // Every byte has its top bit set, so a sign-extended byte would spoil the value read back.
  put_u32(bytes, 0x80A0C0E1u);
  EXPECT_EQ(bytes[0], 0xE1);
  EXPECT_EQ(bytes[1], 0xC0);
  EXPECT_EQ(bytes[2], 0xA0);
  EXPECT_EQ(bytes[3], 0x80);
  EXPECT_EQ(get_u32(bytes), 0x80A0C0E1u);
}

TEST(IcoRecords, EntryPositionsDoNotWrapAtSixteenBits) {
  EXPECT_EQ(entry_position(0), 6u);
  EXPECT_EQ(entry_position(3), 54u);
  // This is 1048566; cut to sixteen bits it would be 65526.
  EXPECT_EQ(entry_position(65535), 6u + 16u * 65535u);
}

TEST(IcoRecords, FixedPatterns) {
  const uint8_t single[] = {0, 0, 1, 0, 1, 0};
  EXPECT_TRUE(matches(single, SINGLE_ICON_HEADER));
  // A 6-byte header plus one 16-byte entry; the length field sits 8 bytes into that entry.
  EXPECT_EQ(SINGLE_ICON_PREFIX, 22u);
  EXPECT_EQ(SINGLE_ICON_LENGTH_AT, 14u);
  const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                         0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  EXPECT_TRUE(matches(png, PNG_LEAD));
  // PNG stores width and height big-endian, so 0, 0, 1, 0 is 256.
  const uint8_t size256[] = {0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_TRUE(matches(size256, PNG_SIZE_256));
}

TEST(IcoRecords, PngTestNeedsAllSixteenBytes) {
  // A valid signature followed by a first chunk other than a 13-byte IHDR.
  uint8_t other[16];
  std::copy(PNG_LEAD.data(), PNG_LEAD.data() + PNG_LEAD.size(), other);
  other[15] = 'X';
  EXPECT_FALSE(matches(other, PNG_LEAD));
  // Restores byte 15, so that the length byte alone causes the mismatch.
  std::copy(PNG_LEAD.data(), PNG_LEAD.data() + PNG_LEAD.size(), other);
  other[11] = 14;
  EXPECT_FALSE(matches(other, PNG_LEAD));
}
