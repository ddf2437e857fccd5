/*
 * Wraps a C stream opened by the host and gives it a large buffer of its own. A null stream means
 * closed: the factories return that on failure, and reads, writes and seeks need an open file.
 */
#include "common/file.h"

#include "common/host.h"

namespace {

// Large buffers around the small blocks of copy_span save most read and
// write calls; a seek costs a refill, but images are mostly far larger.
const size_t INPUT_BUFFER = 64 * 1024;
const size_t OUTPUT_BUFFER = 64 * 1024;

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closing comes first because fclose may still flush bytes from the old buffer, which the next
    // lines release.
    close();
    stream_ = other.stream_;
    buffer_ = std::move(other.buffer_);
    other.stream_ = nullptr;
  }
  return *this;
}

File File::open_input(const std::string& path) {
  File file(host::open_input(path));
  file.use_buffer(INPUT_BUFFER);
  return file;
}

File File::create_output(const std::string& path) {
  File file(host::create_output(path));
  file.use_buffer(OUTPUT_BUFFER);
  return file;
}

File File::replace_output(const std::string& path) {
  // A file that is not writable is refused here, since removing it could succeed on systems where
  // only the folder's permission counts.
  if (host::exists(path) && (!host::is_writable(path) || !host::remove_file(path))) {
    return File();
  }
  return create_output(path);
}

File File::create_temp_beside(const std::string& path, std::string* temp_path) {
  File file(host::create_temp_beside(path, temp_path));
  file.use_buffer(OUTPUT_BUFFER);
  return file;
}

void File::use_buffer(size_t size) {
  if (stream_ == nullptr) {
    return;
  }
  buffer_.reset(new char[size]);
  // setvbuf must come before any other operation on the stream.
  if (std::setvbuf(stream_, buffer_.get(), _IOFBF, size) != 0) {
    buffer_.reset();
  }
}

size_t File::read(void* buffer, size_t size) {
  return std::fread(buffer, 1, size, stream_);
}

bool File::read_failed() const {
  return std::ferror(stream_) != 0;
}

size_t File::write(const void* buffer, size_t size) {
  return std::fwrite(buffer, 1, size, stream_);
}

bool File::seek(uint64_t pos) {
  return host::seek(stream_, pos);
}

bool File::length(uint64_t* length) {
  return host::length_of(stream_, length);
}

bool File::close() {
  if (stream_ == nullptr) {
    return true;
  }
  // Read before fclose, after which the stream may not be touched.
  const bool had_error = std::ferror(stream_) != 0;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return closed && !had_error;
}
