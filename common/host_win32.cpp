/*
 * Implements file access for Windows over the C runtime's descriptors and a few Win32 calls,
 * reporting failure through null or false rather than exceptions. Openers get a descriptor first,
 * with flags that stdio modes alone don't give, then wrap it in a stream the caller must close. A
 * file can be replaced by writing the stream from create_temp_beside, closing it, and passing the
 * stored name to replace_file.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/host.h"

namespace host {

const char PATH_SEPARATOR = '\\';

// The colon counts too, so in "C:a.ico" the name starts after the drive.
bool is_path_separator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

namespace {

const int OWNER_READ_WRITE = _S_IREAD | _S_IWRITE;
// Binary mode, and never inherited by child processes.
const int COMMON_FLAGS = _O_BINARY | _O_NOINHERIT;

// Returns an stdio stream over fd, closing fd when that fails.
FILE* stream_of(int fd, const char* mode) {
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = _fdopen(fd, mode);
  if (file == nullptr) {
    _close(fd);
  }
  return file;
}

}  // namespace

FILE* open_input(const std::string& path) {
  int fd = _open(path.c_str(), _O_RDONLY | COMMON_FLAGS);
  if (fd < 0) {
    return nullptr;
  }
  struct _stati64 st;
  // Checks the open descriptor, not the path, so the file tested is the one read; devices such as
  // NUL are refused.
  if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return nullptr;
  }
  return stream_of(fd, "rb");
}

FILE* create_output(const std::string& path) {
  return stream_of(
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | COMMON_FLAGS, OWNER_READ_WRITE), "wb");
}

bool touch_output(const std::string& path) {
  // Without _O_TRUNC an existing file keeps its contents; an absent one is created empty.
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | COMMON_FLAGS, OWNER_READ_WRITE);
  if (fd < 0) {
    return false;
  }
  return _close(fd) == 0;
}

bool is_writable(const std::string& path) {
  int fd = _open(path.c_str(), _O_WRONLY | COMMON_FLAGS);
  if (fd < 0) {
    return errno == ENOENT;
  }
  _close(fd);
  return true;
}

FILE* create_temp_beside(const std::string& path, std::string* temp_path) {
  const std::string stem = path + "." + std::to_string(GetCurrentProcessId()) + "-";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(attempt);
    // _O_EXCL makes a taken name fail with EEXIST, which moves on to the next: process 1234 tries
    // "a.ico.1234-0", then "a.ico.1234-1", up to 99.
    int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | COMMON_FLAGS, OWNER_READ_WRITE);
    if (fd >= 0) {
      *temp_path = name;
      FILE* file = stream_of(fd, "wb");
      if (file == nullptr) {
        // stream_of has already closed fd; Windows would refuse to delete the file while it was
        // open.
        _unlink(name.c_str());
      }
      return file;
    }
    if (errno != EEXIST) {
      return nullptr;
    }
  }
  return nullptr;
}

bool seek(FILE* file, uint64_t pos) {
  // A larger value would turn negative in the signed cast below.
  if (pos > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  return _fseeki64(file, static_cast<__int64>(pos), SEEK_SET) == 0;
}

bool length_of(FILE* file, uint64_t* length) {
  struct _stati64 st;
  // Bytes still in the stream's buffer aren't counted until flushed.
  if (_fstati64(_fileno(file), &st) != 0 || st.st_size < 0) {
    return false;
  }
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

void make_directory(const std::string& path) {
  CreateDirectoryA(path.c_str(), nullptr);
}

bool is_usable_directory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool remove_file(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0;
}

bool replace_file(const std::string& source, const std::string& target) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so source must share target's
  // volume.
  return MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void set_owner_read_write(const std::string& path) {
  _chmod(path.c_str(), OWNER_READ_WRITE);
}

}  // namespace host
