// Preloaded into a program by a test (LD_PRELOAD), plays another process
// that races it: as soon as the program has first looked at the path
// ICONTOOLS_SWAP_PATH (stat, lstat or open of exactly that text), the file
// ICONTOOLS_SWAP_WITH is renamed over it. Whatever the program then does
// with that path meets the new file.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

bool swapped = false;

// Swaps the file in, once, after the first look at path.
void looked_at(const char* path) {
  const char* target = getenv("ICONTOOLS_SWAP_PATH");
  const char* with = getenv("ICONTOOLS_SWAP_WITH");
  if (!swapped && target != nullptr && with != nullptr && path != nullptr &&
      strcmp(path, target) == 0) {
    swapped = true;
    rename(with, target);
  }
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode an open that may create passes as its third argument.
#define MODE_OF(flags)                \
  mode_t mode = 0;                    \
  if ((flags)&O_CREAT) {              \
    va_list arguments;                \
    va_start(arguments, flags);       \
    mode = va_arg(arguments, mode_t); \
    va_end(arguments);                \
  }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  MODE_OF(flags);
  const int fd = next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
  looked_at(path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  MODE_OF(flags);
  const int fd = next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
  looked_at(path);
  return fd;
}

int stat(const char* path, struct stat* st) {
  const int result = next<int (*)(const char*, struct stat*)>("stat")(path, st);
  looked_at(path);
  return result;
}

int stat64(const char* path, struct stat64* st) {
  const int result = next<int (*)(const char*, struct stat64*)>("stat64")(path, st);
  looked_at(path);
  return result;
}

int lstat(const char* path, struct stat* st) {
  const int result = next<int (*)(const char*, struct stat*)>("lstat")(path, st);
  looked_at(path);
  return result;
}

}  // extern "C"
