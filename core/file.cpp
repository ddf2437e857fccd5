#include "core/file.h"

#include "core/bytes.h"

namespace {

// The first fill after a jump reads this much; later ones double.
constexpr size_t FIRST_FILL = 4096;

// The largest count handed to one host call.
constexpr uint32_t largest_call(size_t size) {
  return size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
}

}  // namespace

bool OpenFile::close() {
  if (id_ == NO_FILE) {
    return true;
  }
  const HostFile id = id_;
  id_ = NO_FILE;
  return host_.close(id);
}

bool holds_length(Host& host, HostFolder folder, const char* name, uint64_t length) {
  FileStamp stamp;
  NotOpened why;
  return host.look(folder, name, false, &stamp, &why) && stamp.length == length;
}

size_t Reader::read(void* out, size_t size) {
  uint8_t* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    if (position_ < start_ || position_ >= start_ + held_) {
      if (!fill()) {
        break;
      }
    }
    const size_t at = static_cast<size_t>(position_ - start_);
    size_t part = held_ - at;
    if (part > size - done) {
      part = size - done;
    }
    copy_bytes(to + done, buffer_ + at, part);
    done += part;
    position_ += part;
  }
  return done;
}

bool Reader::fill() {
  // Reading on from where the buffer ends is a run; anything else a jump.
  if (held_ == 0 || position_ != start_ + held_) {
    next_fill_ = FIRST_FILL;
  }
  const size_t want = next_fill_ < size_ ? next_fill_ : size_;
  if (next_fill_ < size_) {
    next_fill_ *= 2;
  }
  start_ = position_;
  held_ = 0;
  // One host call: fewer bytes than asked are what read() works with, and
  // it fills again for the rest.
  const int32_t got = host_.read_at(file_, start_, buffer_, largest_call(want));
  if (got < 0) {
    failed_ = true;
    return false;
  }
  held_ = static_cast<size_t>(got);
  return held_ > 0;
}

size_t Writer::write(const void* in, size_t size) {
  const uint8_t* from = static_cast<const uint8_t*>(in);
  size_t done = 0;
  while (done < size && !failed_) {
    if (used_ == size_ && !flush()) {
      break;
    }
    size_t part = size_ - used_;
    if (part > size - done) {
      part = size - done;
    }
    copy_bytes(buffer_ + used_, from + done, part);
    used_ += part;
    done += part;
  }
  return done;
}

bool Writer::flush() {
  size_t written = 0;
  while (!failed_ && written < used_) {
    const int32_t put =
        host_.write_at(file_, start_ + written, buffer_ + written, largest_call(used_ - written));
    if (put <= 0) {
      failed_ = true;
    } else {
      written += static_cast<size_t>(put);
      reached_ = start_ + written;
    }
  }
  if (!failed_) {
    start_ += used_;
    used_ = 0;
  }
  return !failed_;
}
