// Files as the runs use them: an open host file closed exactly once, read
// and written through fixed buffers at positions the core keeps itself.
#ifndef ICONTOOLS_CORE_FILE_H_
#define ICONTOOLS_CORE_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/host.h"

// The size of a file's buffer. The build sets it for each host: large where
// memory allows, a few KiB on DOS.
#ifndef ICONTOOLS_FILE_BUFFER_BYTES
#error "the build sets ICONTOOLS_FILE_BUFFER_BYTES for its host"
#endif
constexpr size_t FILE_BUFFER_BYTES = ICONTOOLS_FILE_BUFFER_BYTES;
// The size of the buffer an icon's directory is read through: entries are
// read one at a time, in index order, a window of them at once.
constexpr size_t DIRECTORY_WINDOW = FILE_BUFFER_BYTES / 16;

// An open host file, closed by close() or at the end of its scope.
class OpenFile {
 public:
  OpenFile(Host& host, HostFile id) : host_(host), id_(id) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  bool is_open() const { return id_ != NO_FILE; }
  HostFile id() const { return id_; }
  Host& host() const { return host_; }
  // Takes over id, closing the file held before.
  void reset(HostFile id) {
    close();
    id_ = id;
  }
  // Closes the file; returns false if the close failed. A closed file stays
  // closed and returns true.
  bool close();

 private:
  Host& host_;
  HostFile id_;
};

// An open host folder, let go of by close() or at the end of its scope.
class OpenFolder {
 public:
  OpenFolder(Host& host, HostFolder id) : host_(host), id_(id) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() { close(); }

  bool is_open() const { return id_ != NO_FOLDER; }
  HostFolder id() const { return id_; }
  // Takes over id, letting go of the folder held before.
  void reset(HostFolder id) {
    close();
    id_ = id;
  }
  void close() {
    if (id_ != NO_FOLDER) {
      host_.close_folder(id_);
      id_ = NO_FOLDER;
    }
  }

 private:
  Host& host_;
  HostFolder id_;
};

// Returns whether name in folder (no link followed) is a regular file
// length bytes long as the file system holds it: some report every write
// complete and keep less.
bool holds_length(Host& host, HostFolder folder, const char* name, uint64_t length);

// Reads a file from any position through a buffer. Reads that the buffer
// already holds cost no host call; a run of reads front to back lets each
// fill grow, up to the whole buffer, while a lone probe reads little.
class Reader {
 public:
  Reader(const OpenFile& file, uint8_t* buffer, size_t size)
      : host_(file.host()), file_(file.id()), buffer_(buffer), size_(size) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Moves to byte position of the file.
  void seek(uint64_t position) { position_ = position; }
  uint64_t position() const { return position_; }
  // Returns the number of bytes read into out: fewer than size only at the
  // end of the file or after a failed read.
  size_t read(void* out, size_t size);
  // Returns whether a read has failed (as opposed to reaching the end).
  bool failed() const { return failed_; }

 private:
  // Fills the buffer from position_ on; returns false at the end or on failure.
  bool fill();

  Host& host_;
  const HostFile file_;
  uint8_t* const buffer_;
  const size_t size_;
  uint64_t position_ = 0;
  uint64_t start_ = 0;  // file position of buffer_[0]
  size_t held_ = 0;     // bytes the buffer holds
  size_t next_fill_ = 0;
  bool failed_ = false;
};

// Writes a file front to back through a buffer, from a given position on.
// A failed host write fails every write after it.
class Writer {
 public:
  Writer(const OpenFile& file, uint8_t* buffer, size_t size, uint64_t position = 0)
      : host_(file.host()), file_(file.id()), buffer_(buffer), size_(size), start_(position) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Returns the number of bytes taken from in: fewer than size only after a
  // failed host write.
  size_t write(const void* in, size_t size);
  // Hands the buffered bytes to the host; returns false if any write failed.
  bool flush();
  // The file position the next byte goes to.
  uint64_t position() const { return start_ + used_; }
  // The file position every byte before which the host took.
  uint64_t reached() const { return reached_; }

 private:
  Host& host_;
  const HostFile file_;
  uint8_t* const buffer_;
  const size_t size_;
  uint64_t start_;  // file position of buffer_[0]
  uint64_t reached_ = start_;
  size_t used_ = 0;
  bool failed_ = false;
};

#endif  // ICONTOOLS_CORE_FILE_H_
