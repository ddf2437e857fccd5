// The byte records of the ICO container. Every field is little-endian and is
// read or written byte by byte, whatever the host's byte order.
#ifndef ICONTOOLS_CORE_ICO_H_
#define ICONTOOLS_CORE_ICO_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bytes.h"

// A record of N bytes, moved and compared as raw bytes.
template <size_t N>
struct ByteRecord {
  uint8_t bytes[N];

  static constexpr size_t size() { return N; }
  uint8_t* data() { return bytes; }
  constexpr const uint8_t* data() const { return bytes; }
  uint8_t& operator[](size_t i) { return bytes[i]; }
  constexpr const uint8_t& operator[](size_t i) const { return bytes[i]; }
  void fill(uint8_t value) { fill_bytes(bytes, value, N); }
};

// File header at offset 0: reserved (16 bits), type (16 bits), count (16 bits).
using ICONDIR = ByteRecord<6>;
constexpr size_t ICONDIR_SIZE = ICONDIR::size();
constexpr size_t ICONDIR_RESERVED = 0;
constexpr size_t ICONDIR_TYPE = 2;
constexpr size_t ICONDIR_COUNT = 4;
constexpr uint16_t ICONDIR_TYPE_ICON = 1;
constexpr uint16_t ICONDIR_TYPE_CURSOR = 2;

// Directory entry, one per image, the i-th at entry_position(i).
using ICONDIRENTRY = ByteRecord<16>;
constexpr size_t ICONDIRENTRY_SIZE = ICONDIRENTRY::size();
constexpr size_t ENTRY_WIDTH = 0;          // 8 bits, 0 stands for 256
constexpr size_t ENTRY_HEIGHT = 1;         // 8 bits, 0 stands for 256
constexpr size_t ENTRY_COLOR_COUNT = 2;    // 8 bits
constexpr size_t ENTRY_RESERVED = 3;       // 8 bits
constexpr size_t ENTRY_PLANES = 4;         // 16 bits
constexpr size_t ENTRY_BIT_COUNT = 6;      // 16 bits
constexpr size_t ENTRY_BYTES_IN_RES = 8;   // 32 bits: length of the image data
constexpr size_t ENTRY_IMAGE_OFFSET = 12;  // 32 bits: file offset of the image data

// The ICONDIR of a file holding one icon image: reserved 0, type 1, count 1.
inline constexpr ByteRecord<6> SINGLE_ICON_HEADER = {{0x00, 0x00, 0x01, 0x00, 0x01, 0x00}};
// Length of a one-image file's header and entry; its image data start here.
constexpr uint32_t SINGLE_ICON_PREFIX = ICONDIR_SIZE + ICONDIRENTRY_SIZE;
// Where a one-image file keeps its entry's bytes-in-resource field.
constexpr uint32_t SINGLE_ICON_LENGTH_AT = ICONDIR_SIZE + ENTRY_BYTES_IN_RES;

// PNG signature, the length 13 of the first chunk and its type "IHDR".
inline constexpr ByteRecord<16> PNG_LEAD = {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00,
                                             0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52}};
// IHDR width and height (32-bit big-endian), both 256: bytes 16 to 23 of a PNG.
inline constexpr ByteRecord<8> PNG_SIZE_256 = {{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}};

// Returns the 16-bit little-endian value stored at p.
inline uint16_t get_u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Returns the 32-bit little-endian value stored at p.
inline uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Stores value at p, lowest byte first.
inline void put_u16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Stores value at p, lowest byte first.
inline void put_u32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Returns the file offset of directory entry i.
inline uint64_t entry_position(uint32_t i) {
  return ICONDIR_SIZE + static_cast<uint64_t>(ICONDIRENTRY_SIZE) * i;
}

// Returns whether the first N bytes at p equal pattern.
template <size_t N>
bool matches(const uint8_t* p, const ByteRecord<N>& pattern) {
  return same_bytes(p, pattern.data(), N);
}

#endif  // ICONTOOLS_CORE_ICO_H_
