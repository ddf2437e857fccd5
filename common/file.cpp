#include "common/file.h"

#include "common/host.h"

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = other.stream_;
    other.stream_ = nullptr;
  }
  return *this;
}

File File::open_input(const std::string& path) {
  return File(host::open_input(path));
}

File File::create_output(const std::string& path) {
  return File(host::create_output(path));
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
  const bool had_error = std::ferror(stream_) != 0;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return closed && !had_error;
}
