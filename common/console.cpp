/*
 * Collects output in a fixed buffer and hands it to the host, with '\n' replaced by the host's
 * line ending. Text and numbers both pass through put, which flushes only a full buffer, so the
 * last bytes wait for a flush.
 */
#include "common/console.h"

#include "common/bytes.h"

Console& Console::operator<<(const char* text) {
  const char* run = text;
  for (const char* p = text;; ++p) {
    if (*p != '\0' && *p != '\n') {
      continue;
    }
    put(run, static_cast<size_t>(p - run));
    if (*p == '\0') {
      return *this;
    }
    const char* end = host_.line_end();
    put(end, text_length(end));
    if (interactive_) {
      flush();
    }
    run = p + 1;
  }
}

Console& Console::operator<<(int32_t value) {
  if (value < 0) {
    put("-", 1);
    // The magnitude of INT32_MIN fits in 32 unsigned bits.
    return *this << (0u - static_cast<uint32_t>(value));
  }
  return *this << static_cast<uint32_t>(value);
}

Console& Console::operator<<(uint32_t value) {
  char digits[10];
  size_t start = sizeof digits;
  // Digits come out lowest first and fill the array from its end: 42 stores '2', then '4'. The
  // body runs before the test, so 0 prints as "0".
  do {
    digits[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  put(digits + start, sizeof digits - start);
  return *this;
}

void Console::flush() {
  if (used_ > 0) {
    host_.write_standard_output(buffer_, used_);
    used_ = 0;
  }
}

void Console::put(const char* bytes, size_t size) {
  while (size > 0) {
    if (used_ == sizeof buffer_) {
      flush();
    }
    size_t part = sizeof buffer_ - used_;
    if (part > size) {
      part = size;
    }
    copy_bytes(buffer_ + used_, bytes, part);
    used_ += part;
    bytes += part;
    size -= part;
  }
}
