// What the compiler may call on its own in a program built without a C or
// C++ library (the DOS and Win32 hosts): block copies, fills, comparisons and
// searches (the builtins of core/bytes.h end up here). The handler of a
// pure virtual call is pure_virtual.cpp.
#include <stddef.h>
#include <stdint.h>

// The loops must stay loops: built with -fno-builtin (and, by gcc, without
// turning loops into calls), so that memcpy never calls itself.
extern "C" {

void* memcpy(void* to, const void* from, size_t size) {
  uint8_t* d = static_cast<uint8_t*>(to);
  const uint8_t* s = static_cast<const uint8_t*>(from);
  while (size-- > 0) {
    *d++ = *s++;
  }
  return to;
}

void* memmove(void* to, const void* from, size_t size) {
  uint8_t* d = static_cast<uint8_t*>(to);
  const uint8_t* s = static_cast<const uint8_t*>(from);
  if (d < s) {
    while (size-- > 0) {
      *d++ = *s++;
    }
  } else {
    while (size-- > 0) {
      d[size] = s[size];
    }
  }
  return to;
}

void* memset(void* to, int value, size_t size) {
  uint8_t* d = static_cast<uint8_t*>(to);
  while (size-- > 0) {
    *d++ = static_cast<uint8_t>(value);
  }
  return to;
}

int memcmp(const void* a, const void* b, size_t size) {
  const uint8_t* l = static_cast<const uint8_t*>(a);
  const uint8_t* r = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (l[i] != r[i]) {
      return l[i] < r[i] ? -1 : 1;
    }
  }
  return 0;
}

void* memchr(const void* p, int value, size_t size) {
  const uint8_t* s = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < size; ++i) {
    if (s[i] == static_cast<uint8_t>(value)) {
      return const_cast<uint8_t*>(s + i);
    }
  }
  return nullptr;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

}  // extern "C"
