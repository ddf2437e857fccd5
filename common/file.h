// An open file that is closed exactly once: by close(), or when it goes out of
// scope. Reads and writes are buffered; a write error may surface only when
// the file is closed, so close() reports it.
#ifndef ICONTOOLS_COMMON_FILE_H_
#define ICONTOOLS_COMMON_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class File {
 public:
  File() = default;
  explicit File(FILE* stream) : stream_(stream) {}
  File(File&& other) noexcept : stream_(other.stream_), buffer_(std::move(other.buffer_)) {
    other.stream_ = nullptr;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Returns an existing regular file opened for reading; closed on failure.
  static File open_input(const std::string& path);
  // Returns path created or truncated for writing; closed on failure.
  static File create_output(const std::string& path);
  // Returns path created anew for writing: an existing file that could be
  // opened for writing is removed first rather than truncated (truncating
  // costs a flush on some file systems); closed on failure.
  static File replace_output(const std::string& path);
  // Returns a new empty file beside path, its name stored in temp_path;
  // closed on failure.
  static File create_temp_beside(const std::string& path, std::string* temp_path);

  bool is_open() const { return stream_ != nullptr; }

  // Returns the number of bytes read into buffer: fewer than size only at the
  // end of the file or on a read error.
  size_t read(void* buffer, size_t size);
  // Returns whether a read has failed (as opposed to reaching the end).
  bool read_failed() const;
  // Returns the number of bytes taken from buffer: fewer than size on error.
  size_t write(const void* buffer, size_t size);
  // Positions the file at byte pos; returns false on failure.
  bool seek(uint64_t pos);
  // Stores the file's length in length; returns false on failure.
  bool length(uint64_t* length);
  // Flushes and closes the file; returns false if either failed or if a write
  // had failed before. Closing a closed file does nothing and returns true.
  bool close();

 private:
  // Gives the stream a buffer of size bytes, which lives as long as the stream.
  void use_buffer(size_t size);

  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

#endif  // ICONTOOLS_COMMON_FILE_H_
