// The POSIX host: file descriptors, folders held as directory descriptors
// and every name looked up in them with the *at calls, positional reads and
// writes, the cleanup a signal leaves to do, and the program's entry point.
// Paths are looked up by the kernel, links followed by its rules; '/' alone
// separates their components.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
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

// The longest path the system opens, its NUL not counted.
constexpr size_t PATH_MAX_BYTES = 4095;
static_assert(PATH_BYTES >= PATH_MAX_BYTES + 32, "the build gives paths room for member names");

// What is left to remove if a signal ends the program: the temporary file,
// by its folder and name, and only while it is that file. Written only with
// the signals that read it blocked.
struct Leftover {
  volatile sig_atomic_t armed = 0;
  int folder = -1;
  dev_t device = 0;
  ino_t inode = 0;
  char name[NAME_MAX + 1] = {};
};
Leftover leftover;

// The signals that end a run early and leave the temporary file to remove.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// Removes the temporary file, then ends the program by the same signal, so
// that whoever started it sees how it ended. Async-signal-safe calls only.
extern "C" void end_by_signal(int signal_number) {
  if (leftover.armed) {
    struct stat st;
    if (fstatat(leftover.folder, leftover.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == leftover.device && st.st_ino == leftover.inode) {
      unlinkat(leftover.folder, leftover.name, 0);
    }
  }
  // The handler was reset on entry: raised again, the signal ends the
  // program once the handler returns.
  raise(signal_number);
}

// Blocks the ending signals while the leftover changes; restores them at
// the end of its scope.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : ENDING_SIGNALS) {
      sigaddset(&set, s);
    }
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// Returns the descriptor that stands for folder in the *at calls.
int descriptor_of(HostFolder folder) {
  return folder == START_FOLDER ? AT_FDCWD : static_cast<int>(folder);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name /proc gives the file open as a descriptor: a link to it.
class ProcName {
 public:
  explicit ProcName(int fd) {
    const Decimal number(static_cast<uint32_t>(fd));
    copy_bytes(text_ + 14, number.digits(), number.length());
    text_[14 + number.length()] = '\0';
  }
  const char* c_str() const { return text_; }

 private:
  char text_[32] = "/proc/self/fd/";
};

// Opens, with flags, the regular file name in the folder at, following
// links as the kernel does: it is looked at through an O_PATH descriptor,
// which opens nothing, whatever it names, then opened as that very file,
// which nothing can swap for another (or for a FIFO or device) in between.
// Stores its status in st. Returns the descriptor, or -1 on failure, with
// *absent telling whether nothing was at the name.
int open_followed(int at, const char* name, int flags, struct stat* st, bool* absent) {
  const int looked = openat(at, name, O_PATH | O_CLOEXEC);
  *absent = looked < 0 && errno == ENOENT;
  if (looked < 0) {
    return -1;
  }
  int fd = -1;
  if (fstat(looked, st) == 0 && S_ISREG(st->st_mode)) {
    fd = ::open(ProcName(looked).c_str(), flags | COMMON_FLAGS);
    if (fd < 0 && errno == ENOENT) {
      // Without /proc, the name is opened again, and must lead to the same
      // regular file.
      fd = openat(at, name, flags | COMMON_FLAGS);
    }
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || !same_file(opened, *st))) {
      ::close(fd);
      fd = -1;
    }
  }
  ::close(looked);
  return fd;
}

// Stores in path the path of the file open as fd, as the kernel knows it;
// false when it cannot tell.
bool path_of(int fd, PathBuffer* path) {
  char text[PATH_BYTES + 1];
  const ssize_t length = readlink(ProcName(fd).c_str(), text, sizeof text);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text || text[0] != '/') {
    return false;
  }
  return path->assign(text, static_cast<size_t>(length));
}

class PosixHost final : public Host {
 public:
  PosixHost() {
    // umask can only be read by setting it; files created with owner read
    // and write keep exactly that unless the mask takes some of it away.
    const mode_t mask = umask(0);
    umask(mask);
    creation_mode_exact_ = (mask & OWNER_READ_WRITE) == 0;
  }

  bool takes_path(const char* path, size_t, size_t) override {
    // Members and temporary files are named in folders held open: only the
    // argument itself is a path.
    return text_length(path) <= PATH_MAX_BYTES;
  }
  bool is_separator(char c) const override { return c == '/'; }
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

  HostFile open_input(HostFolder folder, const char* name, uint64_t* length) override {
    // Looked at before it is opened, and opened only as the regular file
    // looked at: a FIFO or device is never opened.
    const int at = descriptor_of(folder);
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return NO_FILE;
    }
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
      // A link put at the name since is not followed, and the file opened
      // must be the one looked at.
      fd = openat(at, name, O_RDONLY | O_NOFOLLOW | COMMON_FLAGS);
      struct stat opened;
      if (fd >= 0 && (fstat(fd, &opened) != 0 || !same_file(opened, st))) {
        ::close(fd);
        fd = -1;
      }
    } else if (S_ISLNK(st.st_mode)) {
      // Where the link leads, as the kernel follows it.
      bool absent = false;
      fd = open_followed(at, name, O_RDONLY, &st, &absent);
    }
    if (fd < 0 || st.st_size < 0) {
      if (fd >= 0) {
        ::close(fd);
      }
      return NO_FILE;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return fd;
  }

  HostFile create_new(HostFolder folder, const char* name, Creation* result) override {
    // O_EXCL never follows a link at name: the name counts as taken.
    const int fd = openat(descriptor_of(folder), name,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_FLAGS, OWNER_READ_WRITE);
    if (fd < 0) {
      *result = errno == EEXIST ? Creation::TAKEN : Creation::FAILED;
      return NO_FILE;
    }
    if (!owner_read_write(fd)) {
      ::close(fd);
      unlinkat(descriptor_of(folder), name, 0);
      *result = Creation::FAILED;
      return NO_FILE;
    }
    *result = Creation::CREATED;
    return fd;
  }

  HostFile create_temporary(HostFolder folder, PathBuffer* name) override {
    static const char LETTERS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint32_t seed = static_cast<uint32_t>(getpid()) * 2654435761u ^
                    static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec);
    for (int attempt = 0; attempt < 100; ++attempt) {
      char text[] = ".gathr-XXXXXX";
      for (size_t i = 7; i < 13; ++i) {
        seed = seed * 1103515245u + 12345u + static_cast<uint32_t>(attempt);
        text[i] = LETTERS[(seed >> 16) % 62];
      }
      Creation result = Creation::FAILED;
      SignalsBlocked blocked;
      const HostFile file = create_new(folder, text, &result);
      if (result == Creation::TAKEN) {
        continue;
      }
      struct stat st;
      if (file == NO_FILE || fstat(static_cast<int>(file), &st) != 0 || !name->assign(text)) {
        if (file != NO_FILE) {
          ::close(static_cast<int>(file));
          unlinkat(descriptor_of(folder), text, 0);
        }
        return NO_FILE;
      }
      leftover.folder = descriptor_of(folder);
      leftover.device = st.st_dev;
      leftover.inode = st.st_ino;
      copy_bytes(leftover.name, text, sizeof text);
      leftover.armed = 1;
      temporary_ = file;
      written_back_ = 0;
      return file;
    }
    return NO_FILE;
  }

  void release_temporary() override {
    SignalsBlocked blocked;
    leftover.armed = 0;
  }

  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override {
    return uninterrupted(
        [&] { return pread(static_cast<int>(file), buffer, clamp(size), to_offset(position)); });
  }

  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override {
    const int32_t put = uninterrupted(
        [&] { return pwrite(static_cast<int>(file), buffer, clamp(size), to_offset(position)); });
    if (put > 0 && file == temporary_) {
      start_writeback(position + static_cast<uint32_t>(put));
    }
    return put;
  }

  // The data and what it takes to read them back, such as the length.
  bool sync(HostFile file) override { return fdatasync(static_cast<int>(file)) == 0; }

  bool truncate(HostFile file, uint64_t length) override {
    return length <= static_cast<uint64_t>(INT64_MAX) &&
           ftruncate(static_cast<int>(file), static_cast<off_t>(length)) == 0;
  }

  bool close(HostFile file) override {
    if (file == temporary_) {
      temporary_ = NO_FILE;
    }
    return ::close(static_cast<int>(file)) == 0;
  }

  HostFolder open_folder(const char* path) override {
    const int fd = ::open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return NO_FOLDER;
    }
    // Looking "." up in it takes the permission to reach its entries.
    struct stat st;
    if (fstatat(fd, ".", &st, 0) != 0) {
      ::close(fd);
      return NO_FOLDER;
    }
    return fd;
  }

  void close_folder(HostFolder folder) override {
    if (folder != START_FOLDER) {
      ::close(static_cast<int>(folder));
    }
  }

  bool make_directory(const char* path) override {
    return mkdir(path, S_IRWXU | S_IRWXG | S_IRWXO) == 0;
  }

  bool list_folder(HostFolder folder, void (*visit)(void* context, const char* name),
                   void* context) override {
    const int fd = openat(descriptor_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      return false;
    }
    errno = 0;
    while (const struct dirent* entry = readdir(listing)) {
      visit(context, entry->d_name);
    }
    const bool complete = errno == 0;
    closedir(listing);
    return complete;
  }

  PathKind kind_of(HostFolder folder, const char* name) override {
    const int at = descriptor_of(folder);
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
    return faccessat(at, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0
               ? PathKind::FILE
               : PathKind::READ_ONLY_FILE;
  }

  bool remove(HostFolder folder, const char* name) override {
    return unlinkat(descriptor_of(folder), name, 0) == 0;
  }

  bool length_of(HostFolder folder, const char* name, uint64_t* length) override {
    struct stat st;
    if (fstatat(descriptor_of(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size < 0) {
      return false;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) override {
    // The kernel finds the file, following links by its own rules (such as
    // those for links in shared, sticky folders) without opening anything.
    // It is opened for writing as the plain create would, which is where the
    // kernel checks the permission to write it; nothing is cut.
    OutputOrigin origin = OutputOrigin::EXISTING;
    struct stat st;
    bool absent = false;
    int fd = open_followed(AT_FDCWD, path, O_WRONLY, &st, &absent);
    if (absent) {
      origin = OutputOrigin::CREATED;
      fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_FLAGS, OWNER_READ_WRITE);
      if (fd < 0 && errno == EEXIST) {
        // A link to nothing: the kernel creates the file it leads to, if
        // its rules allow; the new icon takes that name when complete.
        origin = OutputOrigin::ABSENT;
        fd = ::open(path, O_WRONLY | O_CREAT | COMMON_FLAGS, OWNER_READ_WRITE);
      }
      if (fd >= 0 && !owner_read_write(fd)) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      return false;
    }
    // Where the path names the file itself, its folder is the path's; where
    // it names a link, the file's own path is the one the kernel knows it by.
    struct stat opened;
    struct stat named;
    HostFolder folder = NO_FOLDER;
    const bool itself =
        fstatat(AT_FDCWD, path, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode);
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !(itself ? shown->assign(path) : path_of(fd, shown)) || !split(*shown, &folder, name)) {
      ::close(fd);
      return false;
    }
    // The folder found must hold the file opened under that name.
    if (!names_file(folder, name->c_str(), fd)) {
      close_folder(folder);
      ::close(fd);
      return false;
    }
    if (origin == OutputOrigin::ABSENT && opened.st_size != 0) {
      // A file appeared there meanwhile: it is the one to replace.
      origin = OutputOrigin::EXISTING;
    }
    if (origin == OutputOrigin::ABSENT) {
      // Made only to find its name: it is gone again until the icon is
      // complete.
      ::close(fd);
      fd = -1;
      if (unlinkat(static_cast<int>(folder), name->c_str(), 0) != 0) {
        close_folder(folder);
        return false;
      }
    }
    output->file = fd < 0 ? NO_FILE : fd;
    output->folder = folder;
    output->origin = origin;
    return true;
  }

  bool names_file(HostFolder folder, const char* name, HostFile file) override {
    struct stat named;
    if (fstatat(descriptor_of(folder), name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return file == NO_FILE && errno == ENOENT;
    }
    struct stat st;
    return file != NO_FILE && fstat(static_cast<int>(file), &st) == 0 && same_file(named, st);
  }

  bool take_owner(HostFile file, HostFile model) override {
    struct stat mine;
    struct stat theirs;
    if (fstat(static_cast<int>(file), &mine) != 0 || fstat(static_cast<int>(model), &theirs) != 0) {
      return false;
    }
    if (mine.st_uid == theirs.st_uid && mine.st_gid == theirs.st_gid) {
      return true;
    }
    if (fchown(static_cast<int>(file), theirs.st_uid, theirs.st_gid) != 0) {
      return false;
    }
    // A change of owner may clear permission bits: the mode stays owner
    // read and write.
    return fchmod(static_cast<int>(file), OWNER_READ_WRITE) == 0;
  }

  uint32_t name_count(HostFile file) override {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0) {
      return 1;
    }
    return st.st_nlink > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_nlink);
  }

  Renaming rename(HostFolder folder, const char* from, const char* to) override {
    const int at = descriptor_of(folder);
    return renameat(at, from, at, to) == 0 ? Renaming::DONE : Renaming::FAILED;
  }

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
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && same_file(opened, before)) {
      fchmod(fd, OWNER_READ_WRITE);
    }
    ::close(fd);
  }

 private:
  // The temporary file reaches the disk as it is written, in the
  // background, rather than all at once when it is synced.
  void start_writeback(uint64_t end) {
    constexpr uint64_t STEP = 1 << 20;
    if (end >= written_back_ + STEP) {
      sync_file_range(static_cast<int>(temporary_), static_cast<off_t>(written_back_),
                      static_cast<off_t>(end - written_back_), SYNC_FILE_RANGE_WRITE);
      written_back_ = end;
    }
  }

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

  // Opens the folder of path, links in it followed, and stores the name after
  // it in name; false on failure.
  static bool split(const PathBuffer& path, HostFolder* folder, PathBuffer* name) {
    size_t slash = path.length();
    while (slash > 0 && path[slash - 1] != '/') {
      --slash;
    }
    char directory[PATH_BYTES + 1] = ".";
    if (slash > 0) {
      const size_t length = slash > 1 ? slash - 1 : slash;
      copy_bytes(directory, path.c_str(), length);
      directory[length] = '\0';
    }
    if (!name->assign(path.c_str() + slash, path.length() - slash) || name->empty()) {
      return false;
    }
    const int fd = ::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    *folder = fd;
    return fd >= 0;
  }

  // Gives a file this host created exactly owner read and write permission;
  // returns false on failure.
  bool owner_read_write(int fd) const {
    return creation_mode_exact_ || fchmod(fd, OWNER_READ_WRITE) == 0;
  }

  bool creation_mode_exact_ = false;
  HostFile temporary_ = NO_FILE;  // the temporary file made last
  uint64_t written_back_ = 0;     // where its background write-back has reached
};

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

// A closed standard output is a write that fails, not the end of the run;
// the ending signals clean up first. A signal the caller ignores stays
// ignored.
void handle_signals() {
  signal(SIGPIPE, SIG_IGN);
  for (const int s : ENDING_SIGNALS) {
    struct sigaction action = {};
    if (sigaction(s, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = end_by_signal;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_standard_descriptors();
  handle_signals();
  PosixHost host;
  Console out(host);
  const Arguments args = {argc - 1, argv + 1};
  const int status = run_program(args, host, out);
  out.flush();
  return status;
}
