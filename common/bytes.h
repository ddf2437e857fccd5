// Byte and text helpers for code that runs without a C library. Copies and
// fills go through the compiler's builtins (a host's runtime supplies memcpy
// and memset where there is no C library); the rest are plain loops.
#ifndef ICONTOOLS_COMMON_BYTES_H_
#define ICONTOOLS_COMMON_BYTES_H_

#include <stddef.h>
#include <stdint.h>

// Copies size bytes from from to to; the two ranges do not overlap.
inline void copy_bytes(void* to, const void* from, size_t size) {
  __builtin_memcpy(to, from, size);
}

// Sets size bytes at to to value.
inline void fill_bytes(void* to, uint8_t value, size_t size) {
  __builtin_memset(to, value, size);
}

// Returns whether the size bytes at a equal those at b.
inline bool same_bytes(const void* a, const void* b, size_t size) {
  const uint8_t* left = static_cast<const uint8_t*>(a);
  const uint8_t* right = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (left[i] != right[i]) {
      return false;
    }
  }
  return true;
}

// Returns the length of the NUL-terminated text.
inline size_t text_length(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

#endif  // ICONTOOLS_COMMON_BYTES_H_
