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

// Calls the C library's open named name, then looks.
int open_and_look(const char* name, const char* path, int flags, mode_t mode) {
  const int fd = next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
  looked_at(path);
  return fd;
}

// Calls the C library's stat named name, then looks.
template <typename Stat>
int stat_and_look(const char* name, const char* path, Stat* st) {
  const int result = next<int (*)(const char*, Stat*)>(name)(path, st);
  looked_at(path);
  return result;
}

// Returns the mode an open that may create passes as its third argument.
mode_t mode_of(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_and_look("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_and_look("open64", path, flags, mode);
}

int stat(const char* path, struct stat* st) {
  return stat_and_look("stat", path, st);
}

int stat64(const char* path, struct stat64* st) {
  return stat_and_look("stat64", path, st);
}

int lstat(const char* path, struct stat* st) {
  return stat_and_look("lstat", path, st);
}

}  // extern "C"
