// Byte and text helpers for code that runs without a C library. They go
// through the compiler's builtins, which a host's runtime supplies (memcpy,
// memset, memcmp, memchr, strlen) where there is no C library.
#ifndef ICONTOOLS_CORE_BYTES_H_
#define ICONTOOLS_CORE_BYTES_H_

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
  return __builtin_memcmp(a, b, size) == 0;
}

// Returns the first of the size bytes at p that equals c, or null.
inline const char* find_byte(const char* p, char c, size_t size) {
  return static_cast<const char*>(__builtin_memchr(p, c, size));
}

// Returns the length of the NUL-terminated text.
inline size_t text_length(const char* text) {
  return __builtin_strlen(text);
}

// The decimal digits of an unsigned number, without leading zeros.
class Decimal {
 public:
  explicit Decimal(uint32_t value) {
    do {
      digits_[--start_] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  }
  const char* digits() const { return digits_ + start_; }
  size_t length() const { return sizeof digits_ - start_; }

 private:
  char digits_[10];
  size_t start_ = sizeof digits_;
};

#endif  // ICONTOOLS_CORE_BYTES_H_
