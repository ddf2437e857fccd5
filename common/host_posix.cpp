/*
 * Carries out file and folder operations with POSIX calls, handing open files out as stdio
 * streams. Files are opened as descriptors first, which sets flags and permissions that fopen's
 * modes cannot, and stream_of() then wraps them. Failure shows as null or false, except in
 * make_directory() and set_owner_read_write(), which drop the result.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/host.h"

namespace host {

const char PATH_SEPARATOR = '/';

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

namespace {

const mode_t OWNER_READ_WRITE = S_IRUSR | S_IWUSR;

// Returns an stdio stream over fd, closing fd when that fails.
FILE* stream_of(int fd, const char* mode) {
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    // A failed fdopen leaves fd open, and the callers rely on it being closed here.
    close(fd);
  }
  return file;
}

}  // namespace

FILE* open_input(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st;
  // The check is on the descriptor, so it holds for the file read even if path is renamed
  // meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return stream_of(fd, "rb");
}

FILE* create_output(const std::string& path) {
  return stream_of(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, OWNER_READ_WRITE),
                   "wb");
}

bool touch_output(const std::string& path) {
  // Without O_TRUNC an existing file keeps its contents.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, OWNER_READ_WRITE);
  if (fd < 0) {
    return false;
  }
  return close(fd) == 0;
}

bool is_writable(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    // A name with nothing there counts as writable, and none is created to find out.
    return errno == ENOENT;
  }
  close(fd);
  return true;
}

FILE* create_temp_beside(const std::string& path, std::string* temp_path) {
  std::string name = path + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a mutable, NUL-terminated copy.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  *temp_path = buffer.data();
  FILE* file = stream_of(fd, "wb");
  if (file == nullptr) {
    unlink(temp_path->c_str());
  }
  return file;
}

bool seek(FILE* file, uint64_t pos) {
  const off_t target = static_cast<off_t>(pos);
  // Refuses a position off_t cannot hold: in 32 bits, 0x100000000 would become 0, the start of the
  // file.
  if (target < 0 || static_cast<uint64_t>(target) != pos) {
    return false;
  }
  return fseeko(file, target, SEEK_SET) == 0;
}

bool length_of(FILE* file, uint64_t* length) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || st.st_size < 0) {
    return false;
  }
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

void make_directory(const std::string& path) {
  mkdir(path.c_str(), S_IRWXU | S_IRWXG | S_IRWXO);
}

bool is_usable_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link that leads nowhere still exists.
  return lstat(path.c_str(), &st) == 0;
}

bool remove_file(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool replace_file(const std::string& source, const std::string& target) {
  return rename(source.c_str(), target.c_str()) == 0;
}

void set_owner_read_write(const std::string& path) {
  chmod(path.c_str(), OWNER_READ_WRITE);
}

}  // namespace host
