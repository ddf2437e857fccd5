// Standard output as both programs write it: text and decimal numbers,
// gathered in a buffer and written with the host's line end.
#ifndef ICONTOOLS_CORE_CONSOLE_H_
#define ICONTOOLS_CORE_CONSOLE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/host.h"

// How much output waits before it is written: a sixteenth of a file's
// buffer, so that thousands of progress lines cost few writes.
#ifndef ICONTOOLS_FILE_BUFFER_BYTES
#error "the build sets ICONTOOLS_FILE_BUFFER_BYTES for its host"
#endif
constexpr size_t CONSOLE_BUFFER_BYTES = ICONTOOLS_FILE_BUFFER_BYTES / 16;

class Console {
 public:
  explicit Console(Host& host) : host_(host), interactive_(host.standard_output_is_interactive()) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { flush(); }

  // Writes text; each '\n' in it becomes the host's line end.
  Console& operator<<(const char* text);
  // Writes value in signed decimal, with no leading zeros or spaces.
  Console& operator<<(int32_t value);
  // Writes value in unsigned decimal, with no leading zeros or spaces.
  Console& operator<<(uint32_t value);
  // Hands everything written so far to the host.
  void flush();

 private:
  void put(const char* bytes, size_t size);

  Host& host_;
  const bool interactive_;
  char buffer_[CONSOLE_BUFFER_BYTES];
  size_t used_ = 0;
};

#endif  // ICONTOOLS_CORE_CONSOLE_H_
