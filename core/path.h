// A path held in a fixed buffer: no heap, and a path that does not fit is
// noticed rather than cut.
#ifndef ICONTOOLS_CORE_PATH_H_
#define ICONTOOLS_CORE_PATH_H_

#include <stddef.h>

#include "core/bytes.h"

// The longest path a run holds, in bytes, NUL not counted: the longest
// argument the host takes plus room for a member or temporary name. The
// build sets it for each host.
#ifndef ICONTOOLS_PATH_BYTES
#error "the build sets ICONTOOLS_PATH_BYTES for its host"
#endif
constexpr size_t PATH_BYTES = ICONTOOLS_PATH_BYTES;

class PathBuffer {
 public:
  constexpr PathBuffer() : text_{}, length_(0) {}
  PathBuffer(const PathBuffer&) = delete;
  PathBuffer& operator=(const PathBuffer&) = delete;

  const char* c_str() const { return text_; }
  size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  char operator[](size_t i) const { return text_[i]; }

  // Empties the path.
  void clear() { truncate(0); }
  // Shortens the path to length bytes (no longer than it is).
  void truncate(size_t length) {
    if (length < length_) {
      length_ = length;
      text_[length_] = '\0';
    }
  }
  // Appends size bytes of text. Returns false, leaving the path unchanged,
  // when they do not fit.
  bool append(const char* text, size_t size) {
    if (size > PATH_BYTES - length_) {
      return false;
    }
    copy_bytes(text_ + length_, text, size);
    length_ += size;
    text_[length_] = '\0';
    return true;
  }
  // Appends the NUL-terminated text; false when it does not fit.
  bool append(const char* text) { return append(text, text_length(text)); }
  // Appends one character; false when it does not fit.
  bool append(char c) { return append(&c, 1); }
  // Replaces the path by size bytes of text; false (and empty) when they do
  // not fit.
  bool assign(const char* text, size_t size) {
    clear();
    return append(text, size);
  }
  bool assign(const char* text) { return assign(text, text_length(text)); }

 private:
  char text_[PATH_BYTES + 1];
  size_t length_;
};

#endif  // ICONTOOLS_CORE_PATH_H_
