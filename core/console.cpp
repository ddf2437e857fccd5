/*
 * Gathers text and numbers in one buffer that put() fills and flush() empties. Numbers become
 * digits first, and text is split at each '\n', so all output keeps its order. A terminal gets a
 * flush after each line; otherwise bytes wait for a full buffer, an explicit flush or the
 * destructor.
 */
#include "core/console.h"

#include "core/bytes.h"

Console& Console::operator<<(const char* text) {
  size_t left = text_length(text);
  while (left > 0) {
    const char* end = find_byte(text, '\n', left);
    if (end == nullptr) {
      put(text, left);
      return *this;
    }
    put(text, static_cast<size_t>(end - text));
    const char* line_end = host_.line_end();
    put(line_end, text_length(line_end));
    if (interactive_) {
      flush();
    }
    // Skips the '\n' too: "a\nb" leaves 1 of 3 bytes.
    left -= static_cast<size_t>(end - text) + 1;
    text = end + 1;
  }
  return *this;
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
  const Decimal decimal(value);
  put(decimal.digits(), decimal.length());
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
    // A buffer filled exactly stays unwritten until another byte comes.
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
