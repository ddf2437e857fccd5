// The POSIX host: file descriptors, positional reads and writes, and the
// program's entry point.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.h"
#include "common/console.h"
#include "common/host.h"
#include "common/program.h"

namespace {

constexpr mode_t OWNER_READ_WRITE = S_IRUSR | S_IWUSR;
// Nothing is inherited by child processes, no terminal is taken over, and a
// FIFO or device never blocks an open.
constexpr int COMMON_FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The largest count handed to one read or write.
constexpr uint32_t LARGEST_CALL = 1u << 30;

class PosixHost final : public Host {
 public:
  PosixHost() {
    // umask can only be read by setting it; files created with owner read
    // and write keep exactly that unless the mask takes some of it away.
    const mode_t mask = umask(0);
    umask(mask);
    creation_mode_exact_ = (mask & OWNER_READ_WRITE) == 0;
  }

  size_t path_capacity() const override { return PATH_MAX_BYTES; }
  bool is_separator(char c) const override { return c == '/' || c == '\\'; }
  char separator() const override { return '/'; }
  const char* line_end() const override { return "\n"; }

  void write_standard_output(const char* bytes, size_t size) override {
    while (size > 0) {
      const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put <= 0) {
        return;
      }
      bytes += put;
      size -= static_cast<size_t>(put);
    }
  }

  bool standard_output_is_interactive() override { return isatty(STDOUT_FILENO) == 1; }

  HostFile open_input(const char* path, uint64_t* length) override {
    const int fd = ::open(path, O_RDONLY | COMMON_FLAGS);
    if (fd < 0) {
      return NO_FILE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
      ::close(fd);
      return NO_FILE;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return fd;
  }

  HostFile create_new(const char* path, Creation* result) override {
    // O_EXCL never follows a link at path: the name counts as taken.
    const int fd =
        ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_FLAGS, OWNER_READ_WRITE);
    if (fd < 0) {
      *result = errno == EEXIST ? Creation::TAKEN : Creation::FAILED;
      return NO_FILE;
    }
    if (!owner_read_write(fd)) {
      ::close(fd);
      ::unlink(path);
      *result = Creation::FAILED;
      return NO_FILE;
    }
    *result = Creation::CREATED;
    return fd;
  }

  HostFile create_temporary(PathBuffer* path) override {
    char name[PATH_BYTES + 1];
    const char suffix[] = ".gathr-XXXXXX";
    const size_t length = path->length();
    if (length + sizeof suffix > sizeof name) {
      return NO_FILE;
    }
    copy_bytes(name, path->c_str(), length);
    copy_bytes(name + length, suffix, sizeof suffix);
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
      return NO_FILE;
    }
    if (!owner_read_write(fd) || !path->assign(name)) {
      ::close(fd);
      ::unlink(name);
      return NO_FILE;
    }
    return fd;
  }

  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override {
    return uninterrupted(
        [&] { return pread(static_cast<int>(file), buffer, clamp(size), to_offset(position)); });
  }

  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override {
    return uninterrupted(
        [&] { return pwrite(static_cast<int>(file), buffer, clamp(size), to_offset(position)); });
  }

  bool close(HostFile file) override { return ::close(static_cast<int>(file)) == 0; }

  bool list_folder(const char* path, void (*visit)(void* context, const char* name),
                   void* context) override {
    DIR* folder = opendir(path);
    if (folder == nullptr) {
      return false;
    }
    errno = 0;
    while (const struct dirent* entry = readdir(folder)) {
      visit(context, entry->d_name);
    }
    const bool complete = errno == 0;
    closedir(folder);
    return complete;
  }

  PathKind kind_of(const char* path) override {
    struct stat st;
    if (lstat(path, &st) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? PathKind::NOTHING : PathKind::OTHER;
    }
    if (S_ISLNK(st.st_mode)) {
      return PathKind::LINK;
    }
    if (S_ISDIR(st.st_mode)) {
      return PathKind::DIRECTORY;
    }
    if (!S_ISREG(st.st_mode)) {
      return PathKind::OTHER;
    }
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? PathKind::FILE
                                                            : PathKind::READ_ONLY_FILE;
  }

  bool read_link(const char* path, PathBuffer* target) override {
    char text[PATH_BYTES + 1];
    const ssize_t length = readlink(path, text, sizeof text);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
      return false;
    }
    return target->assign(text, static_cast<size_t>(length));
  }

  bool remove(const char* path) override { return unlink(path) == 0; }

  bool make_directory(const char* path) override {
    return mkdir(path, S_IRWXU | S_IRWXG | S_IRWXO) == 0;
  }

  bool is_usable_directory(const char* path) override {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, X_OK) == 0;
  }

  bool replace(const char* from, const char* to) override { return rename(from, to) == 0; }

  void set_owner_read_write(const char* path) override {
    struct stat before;
    if (lstat(path, &before) != 0 || !S_ISREG(before.st_mode)) {
      return;
    }
    // Opening a regular file changes nothing; the file opened must still be
    // the one looked at, not a link or device swapped in since.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | COMMON_FLAGS);
    if (fd < 0) {
      fd = ::open(path, O_WRONLY | O_NOFOLLOW | COMMON_FLAGS);
    }
    if (fd < 0) {
      return;
    }
    struct stat opened;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == before.st_ino &&
        opened.st_dev == before.st_dev) {
      fchmod(fd, OWNER_READ_WRITE);
    }
    ::close(fd);
  }

 private:
  // The longest path the system opens, its NUL not counted.
  static constexpr size_t PATH_MAX_BYTES = 4095;

  static size_t clamp(uint32_t size) { return size > LARGEST_CALL ? LARGEST_CALL : size; }

  // Makes the read or write transfer until no signal interrupts it; returns
  // the count it moved, or -1.
  template <typename Transfer>
  static int32_t uninterrupted(Transfer transfer) {
    for (;;) {
      const ssize_t moved = transfer();
      if (moved >= 0 || errno != EINTR) {
        return static_cast<int32_t>(moved);
      }
    }
  }

  static off_t to_offset(uint64_t position) {
    return position > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<off_t>(position);
  }

  // Gives a file this host created exactly owner read and write permission;
  // returns false on failure.
  bool owner_read_write(int fd) const {
    return creation_mode_exact_ || fchmod(fd, OWNER_READ_WRITE) == 0;
  }

  bool creation_mode_exact_ = false;
};

static_assert(PATH_BYTES >= 4095 + 32, "the build gives paths room for member names");

// Opens /dev/null on any of standard input, output and error that is closed,
// so that no file the run opens takes their place.
void fill_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd) {
        // Either /dev/null is missing or fd was taken meanwhile: nothing
        // safe is left to do.
        _exit(EXIT_FAILURE);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_standard_descriptors();
  PosixHost host;
  Console out(host);
  const Arguments args = {argc - 1, argv + 1};
  const int status = run_program(args, host, out);
  out.flush();
  return status;
}
