// The POSIX host: file descriptors, folders held as directory descriptors
// and every name looked up in them with the *at calls, positional reads and
// writes, the cleanup a signal leaves to do, and the program's entry point.
// Paths are looked up by the kernel, links followed by its rules; '/' alone
// separates their components.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/bytes.h"
#include "core/console.h"
#include "core/host.h"
#include "core/program.h"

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

// What is left to remove if a signal ends the program: the guarded file (the
// temporary file, or a member being written), by its folder and name, and
// only while the name holds that file: the file itself while it is open,
// else the identity looked at (where one was). The folder, name and file are
// stored before armed is set, and armed is cleared before they change, so
// that a handler never reads them half written.
struct Leftover {
  volatile sig_atomic_t armed = 0;
  int folder = -1;
  volatile sig_atomic_t file = -1;
  volatile sig_atomic_t identified = 0;
  dev_t device = 0;
  ino_t inode = 0;
  char name[NAME_MAX + 1] = {};
};
Leftover leftover;

// While holds is above 0 (the program holds interrupts, or is making the
// guarded file and arming the guard), an ending signal only notes itself in
// pending, and acts once the last hold is let go. A flag rather than a
// blocked signal: holding costs no system call.
volatile sig_atomic_t holds = 0;
volatile sig_atomic_t pending = 0;

// The signals whose default action ends the program, but those that cannot
// be caught and those that tell of the program's own faults (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP); the real-time signals
// are added to them. SIGPIPE and SIGXFSZ are ignored instead.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls handle(signal) for each signal that ends a run early and leaves the
// guarded file to remove.
template <typename Handle>
void for_each_ending_signal(Handle handle) {
  for (const int s : ENDING_SIGNALS) {
    handle(s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    handle(s);
  }
}

// Stores the ending signals in set.
void ending_signals(sigset_t* set) {
  sigemptyset(set);
  for_each_ending_signal([&](int s) { sigaddset(set, s); });
}

// Removes the guarded file, if it is armed and its name still holds it.
// Async-signal-safe calls only.
void remove_leftover() {
  if (!leftover.armed) {
    return;
  }
  struct stat named;
  struct stat held;
  if (fstatat(leftover.folder, leftover.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ((leftover.file >= 0 && fstat(leftover.file, &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) ||
       (leftover.identified && named.st_dev == leftover.device &&
        named.st_ino == leftover.inode))) {
    unlinkat(leftover.folder, leftover.name, 0);
  }
  leftover.armed = 0;
}

// Removes the guarded file, then ends the program by signal_number as its
// default action does, so that whoever started it sees how it ended. Called
// with every ending signal blocked: the signal raised acts once they are
// let through again. Async-signal-safe calls only.
void end_by(int signal_number) {
  remove_leftover();
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

// The handler of every ending signal, which runs with all of them blocked:
// a second signal that comes meanwhile, or just before it began, finds this
// handler still installed and waits for it. While the program holds
// interrupts it only notes the signal.
extern "C" void on_ending_signal(int signal_number) {
  if (holds > 0) {
    if (pending == 0) {
      pending = signal_number;
    }
    return;
  }
  end_by(signal_number);
}

// Keeps the compiler from moving the stores before it past the stores after
// it, as a signal handler sees them.
inline void in_order() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Holds ending signals until the matching let_go().
void hold() {
  holds = holds + 1;
  in_order();
}

// Lets go of a hold; at the last, a signal noted meanwhile acts now.
void let_go() {
  in_order();
  holds = holds - 1;
  in_order();
  if (holds == 0 && pending != 0) {
    sigset_t set;
    ending_signals(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    end_by(pending);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
  }
}

// Holds ending signals for its scope.
class Held {
 public:
  Held() { hold(); }
  ~Held() { let_go(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// Opens name in at as openat does (never blocking: flags hold O_NONBLOCK),
// waiting while another program's lease on the file is given up, as the
// system's own open waits: the open that fails at once (EWOULDBLOCK) starts
// the lease's break, which its holder answers, or the system ends after its
// lease-break time (45 seconds unless set), and the open is tried again
// meanwhile, for a minute at most. A FIFO or device never makes it wait.
int open_leased(int at, const char* name, int flags, mode_t mode = 0) {
  constexpr long MOST_MILLISECONDS = 60000;
  long waited = 0;
  long pause = 1;
  for (;;) {
    const int fd = openat(at, name, flags, mode);
    if (fd >= 0 || (errno != EWOULDBLOCK && errno != EAGAIN) || waited >= MOST_MILLISECONDS) {
      return fd;
    }
    const struct timespec wait = {0, pause * 1000000};
    nanosleep(&wait, nullptr);
    waited += pause;
    pause = pause < 64 ? pause * 2 : 100;
  }
}

// Returns the descriptor that stands for folder in the *at calls.
int descriptor_of(HostFolder folder) {
  return folder == START_FOLDER ? AT_FDCWD : static_cast<int>(folder);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// fchmodat2, which changes a name's permission and never a link's target
// (Linux 6.6); the same number on every architecture.
#ifdef SYS_fchmodat2
constexpr long FCHMODAT2 = SYS_fchmodat2;
#else
constexpr long FCHMODAT2 = 452;
#endif

// The most links followed while finding the output's name, as the kernel
// follows at most 40 on one path.
constexpr int MOST_LINKS = 40;

// What an input that opened nothing means: no such file, or no such folder
// on the way, is an absent one; anything else is a failure.
NotOpened why_not(int error) {
  return error == ENOENT || error == ENOTDIR ? NotOpened::ABSENT : NotOpened::FAILED;
}

// Splits path at its last '/': stores in name what follows it and returns
// the length of the folder part before it ("/" for the root), 0 when there
// is none.
size_t split_at_last_slash(const PathBuffer& path, const char** name) {
  size_t slash = path.length();
  while (slash > 0 && path[slash - 1] != '/') {
    --slash;
  }
  *name = path.c_str() + slash;
  return slash > 1 ? slash - 1 : slash;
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

  // The system takes every name as it is given.
  bool system_name(const char* path, PathBuffer* named) override { return named->assign(path); }
  bool takes_path(const char* path, size_t, size_t) override {
    // Members and temporary files are named in folders held open: only the
    // argument itself is a path.
    return text_length(path) <= PATH_MAX_BYTES;
  }
  bool is_separator(char c) const override { return c == '/'; }
  size_t drive_length(const char*) const override { return 0; }
  const char* line_end() const override { return "\n"; }
  const char* help_option() const override { return "--help"; }
  const char* version_option() const override { return "--version"; }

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

  HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                      NotOpened* why) override {
    const int at = descriptor_of(folder);
    struct stat opened;
    if (looked) {
      // Just seen as a file: opened at once, never through a link put at
      // the name (a link, which the look followed, is looked at again
      // below), and looked at through what was opened.
      const int fd = open_leased(at, name, O_RDONLY | COMMON_FLAGS | O_NOFOLLOW);
      if (fd >= 0) {
        return opened_input(fd, nullptr, stamp, why);
      }
      if (errno != ELOOP) {
        *why = why_not(errno);
        return NO_FILE;
      }
    }
    // Looked at before it is opened, through a link as the kernel follows
    // it, and opened only as the regular file looked at: a FIFO or device is
    // never opened, nor a link put at the name since.
    bool link = false;
    if (fstatat(at, name, &opened, AT_SYMLINK_NOFOLLOW) != 0 ||
        ((link = S_ISLNK(opened.st_mode)) && fstatat(at, name, &opened, 0) != 0)) {
      *why = why_not(errno);
      return NO_FILE;
    }
    *why = NotOpened::ABSENT;
    if (!S_ISREG(opened.st_mode)) {
      return NO_FILE;
    }
    const int fd = open_leased(at, name, O_RDONLY | COMMON_FLAGS | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      *why = why_not(errno);
      return NO_FILE;
    }
    return opened_input(fd, &opened, stamp, why);
  }

  HostFile create_new(HostFolder folder, const char* name, Creation* result,
                      bool guarded) override {
    const size_t length = text_length(name);
    *result = Creation::FAILED;
    if (guarded) {
      if (length >= sizeof leftover.name) {
        return NO_FILE;
      }
      // Held from before it is made until the guard is armed: a signal
      // between the two acts once it is, and removes it.
      hold();
      leftover.armed = 0;
      in_order();
      leftover.folder = descriptor_of(folder);
      leftover.file = -1;
      leftover.identified = 0;
      copy_bytes(leftover.name, name, length + 1);
    }
    const int fd = create_exclusive(folder, name, result);
    if (guarded) {
      if (fd >= 0) {
        leftover.file = fd;
        in_order();
        leftover.armed = 1;
      }
      let_go();
    }
    return fd < 0 ? NO_FILE : fd;
  }

  HostFile create_temporary(HostFolder folder, PathBuffer* name) override {
    static const char LETTERS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Held until it is known by its identity too, so that it is found once
    // closed.
    const Held held;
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
      const HostFile file = create_new(folder, text, &result, true);
      if (result == Creation::TAKEN) {
        continue;
      }
      struct stat st;
      if (file == NO_FILE || !name->assign(text) || fstat(static_cast<int>(file), &st) != 0) {
        if (file != NO_FILE) {
          leftover.armed = 0;
          ::close(static_cast<int>(file));
          unlinkat(descriptor_of(folder), text, 0);
        }
        return NO_FILE;
      }
      // Known by its identity too, so that it is found once closed.
      leftover.device = st.st_dev;
      leftover.inode = st.st_ino;
      in_order();
      leftover.identified = 1;
      temporary_ = file;
      written_back_ = 0;
      return file;
    }
    return NO_FILE;
  }

  void keep_if_interrupted() override { leftover.armed = 0; }

  void hold_interrupts() override { hold(); }

  // A signal that came meanwhile acts here.
  void release_interrupts() override { let_go(); }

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

  // btrfs, bcachefs and ZFS copy every block they write and reserve no room
  // for it ahead: they must report room for a new copy of each block and a
  // margin for their bookkeeping (a block for every 64, and 16 more).
  // Another program may still take the room between this look and the
  // writes.
  bool room_to_write_over(HostFile file, uint64_t length) override {
    constexpr unsigned long BTRFS = 0x9123683E;
    constexpr unsigned long BCACHEFS = 0xCA451A4E;
    constexpr unsigned long ZFS = 0x2FC12FC1;
    struct statfs st;
    if (fstatfs(static_cast<int>(file), &st) != 0) {
      return false;
    }
    const unsigned long type = static_cast<unsigned long>(st.f_type);
    if (type != BTRFS && type != BCACHEFS && type != ZFS) {
      return true;
    }
    const uint64_t block = static_cast<uint64_t>(st.f_frsize > 0 ? st.f_frsize : st.f_bsize);
    if (block == 0) {
      return false;
    }
    const uint64_t blocks = length / block + (length % block != 0 ? 1 : 0);
    return static_cast<uint64_t>(st.f_bavail) >= blocks + blocks / 64 + 16;
  }

  bool cut(HostFile file, uint64_t length) override {
    return length <= static_cast<uint64_t>(INT64_MAX) &&
           ftruncate(static_cast<int>(file), static_cast<off_t>(length)) == 0;
  }

  // The system's own reservation where it makes one; else zeros written
  // take the room (NFS and FUSE file systems without it).
  bool grow(HostFile file, uint64_t size, uint64_t length) override {
    const int fd = static_cast<int>(file);
    if (length > static_cast<uint64_t>(INT64_MAX)) {
      return false;
    }
    int allocated;
    do {
      allocated = fallocate(fd, 0, static_cast<off_t>(size), static_cast<off_t>(length - size));
    } while (allocated != 0 && errno == EINTR);
    return allocated == 0 ||
           ((errno == EOPNOTSUPP || errno == ENOSYS) && write_zeros(fd, size, length));
  }

  Change share(HostFile file, HostFile from, uint64_t length) override {
    // Whole blocks are shared first, the old file's length kept, so that a
    // file system that cannot share leaves it as it was. Then the old file
    // ends where they do, and the part of a block left, which a file may
    // share only at its end, is shared there.
    const int fd = static_cast<int>(file);
    struct stat st;
    if (length > static_cast<uint64_t>(INT64_MAX) || fstat(static_cast<int>(from), &st) != 0 ||
        st.st_blksize <= 0) {
      return Change::NOT_MADE;
    }
    const uint64_t whole = length - length % static_cast<uint64_t>(st.st_blksize);
    if (whole == 0) {
      // Less than a block: a rewrite costs no more than a block.
      return Change::NOT_MADE;
    }
    struct file_clone_range blocks = {static_cast<int64_t>(from), 0, whole, 0};
    if (!clone_range(fd, &blocks)) {
      return errno == ENOSPC || errno == EIO ? Change::BROKEN : Change::NOT_MADE;
    }
    struct file_clone_range rest = {static_cast<int64_t>(from), whole, 0, whole};
    uint64_t now = 0;
    return ftruncate(fd, static_cast<off_t>(whole)) == 0 &&
                   (whole == length || clone_range(fd, &rest)) && length_of(fd, &now) &&
                   now == length
               ? Change::DONE
               : Change::BROKEN;
  }

  bool stamp(HostFile file, FileStamp* stamp) override {
    struct stat st;
    return fstat(static_cast<int>(file), &st) == 0 && stamp_of(st, stamp);
  }

  bool close(HostFile file) override {
    if (file == temporary_) {
      temporary_ = NO_FILE;
    }
    // The guard no longer looks through a descriptor about to be reused.
    if (file == leftover.file) {
      leftover.file = -1;
      in_order();
    }
    return ::close(static_cast<int>(file)) == 0;
  }

  HostFolder open_folder(const char* path) override {
    const int fd = folder_at(AT_FDCWD, path);
    return fd < 0 ? NO_FOLDER : fd;
  }

  HostFolder open_temporary_folder(PathBuffer* path) override {
    const char* folder = getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0') {
      folder = "/tmp";
    }
    const int fd = path->assign(folder) ? folder_at(AT_FDCWD, folder) : -1;
    return fd < 0 ? NO_FOLDER : fd;
  }

  void close_folder(HostFolder folder) override {
    if (folder != START_FOLDER) {
      ::close(static_cast<int>(folder));
    }
  }

  bool make_directory(const char* path) override {
    return mkdir(path, S_IRWXU | S_IRWXG | S_IRWXO) == 0;
  }

  // Read with getdents64 into a buffer of the host's own, as everything the
  // program works in is: once it runs it never asks for memory, which a
  // system may not have to give.
  bool list_folder(HostFolder folder, void (*visit)(void* context, const char* name, Listed what),
                   void* context) override {
    const int fd = openat(descriptor_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    bool complete = false;
    for (;;) {
      const ssize_t got = getdents64(fd, listing_, sizeof listing_);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        complete = got == 0;
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(listing_ + at);
        Listed what = Listed::NOT_FILE;
        if (entry->d_type == DT_REG) {
          what = Listed::FILE;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
          what = Listed::UNKNOWN;
        }
        visit(context, entry->d_name, what);
        at += entry->d_reclen;
      }
    }
    ::close(fd);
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

  bool remove_created(HostFolder folder, const char* name) override { return remove(folder, name); }

  bool look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
            NotOpened* why) override {
    struct stat st;
    if (fstatat(descriptor_of(folder), name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      *why = why_not(errno);
      return false;
    }
    *why = NotOpened::ABSENT;
    return S_ISREG(st.st_mode) && (stamp == nullptr || stamp_of(st, stamp));
  }

  bool open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) override {
    // What path leads to is found once, as the kernel follows links and
    // decides by its own rules (links in shared, sticky folders) whether
    // this program may; nothing is opened for reading or writing yet, so no
    // FIFO or device is. Then the name found is opened for writing, never
    // through a link, with the kernel's rules for files in shared, sticky
    // folders and its permissions deciding again, and it must be the file
    // found.
    struct stat st;
    int folder = -1;
    int fd = -1;
    if (locate(path, &st, &folder, name, shown)) {
      fd = open_leased(folder, name->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | COMMON_FLAGS,
                       OWNER_READ_WRITE);
    } else if (errno == ENOENT && folder < 0) {
      // Nothing there: the plain create, of a new name only; where that name
      // is a link to nothing, the kernel makes the file it leads to, as the
      // shell's `>` does.
      fd =
          open_leased(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | COMMON_FLAGS, OWNER_READ_WRITE);
      if (fd < 0 && errno == EEXIST) {
        fd = open_leased(AT_FDCWD, path, O_WRONLY | O_CREAT | COMMON_FLAGS, OWNER_READ_WRITE);
      }
      if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                      !find_name(path, st, &folder, name, shown))) {
        ::close(fd);
        return false;
      }
    }
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || !same_file(opened, st)) {
      if (fd >= 0) {
        ::close(fd);
      }
      if (folder >= 0) {
        ::close(folder);
      }
      return false;
    }
    output->file = fd;
    output->folder = folder;
    return true;
  }

  bool names_file(HostFolder folder, const char* name, HostFile file) override {
    struct stat named;
    struct stat st;
    return fstatat(descriptor_of(folder), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(static_cast<int>(file), &st) == 0 && same_file(named, st);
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
      return UINT32_MAX;
    }
    return st.st_nlink > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_nlink);
  }

  Renaming rename(HostFolder folder, const char* from, const char* to) override {
    const int at = descriptor_of(folder);
    return renameat(at, from, at, to) == 0 ? Renaming::DONE : Renaming::FAILED;
  }

  // A folder held for looking names up cannot be synced: it is opened for
  // reading to be. Where it may be searched but not read, the file system
  // it is on is synced through the file name in it.
  bool sync_folder(HostFolder folder, const char* name) override {
    int fd = openat(descriptor_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      const bool synced = fsync(fd) == 0;
      ::close(fd);
      return synced;
    }
    if (errno != EACCES) {
      return false;
    }
    fd = open_leased(descriptor_of(folder), name, O_RDONLY | O_NOFOLLOW | COMMON_FLAGS);
    const bool synced = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0) {
      ::close(fd);
    }
    return synced;
  }

  void set_owner_read_write(const char* path) override {
    // The file is found as open_output finds it, then changed by its name
    // in its folder, never through a link put there since: by fchmodat2
    // where the kernel has it; else through the file opened for reading,
    // where its permission allows; else by that name, looked at just before.
    struct stat st;
    int folder = -1;
    if (!locate(path, &st, &folder, &mode_name_, &mode_shown_)) {
      return;
    }
    const char* name = mode_name_.c_str();
    if (syscall(FCHMODAT2, folder, name, OWNER_READ_WRITE, AT_SYMLINK_NOFOLLOW) != 0 &&
        (errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      // Failures are ignored: the next run says what cannot be written.
      const int fd = open_leased(folder, name, O_RDONLY | O_NOFOLLOW | COMMON_FLAGS);
      struct stat opened;
      bool changed = false;
      if (fd >= 0) {
        changed =
            fstat(fd, &opened) == 0 && same_file(opened, st) && fchmod(fd, OWNER_READ_WRITE) == 0;
        ::close(fd);
      } else {
        changed = fstatat(folder, name, &opened, AT_SYMLINK_NOFOLLOW) == 0 &&
                  same_file(opened, st) && fchmodat(folder, name, OWNER_READ_WRITE, 0) == 0;
      }
      static_cast<void>(changed);
    }
    ::close(folder);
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

  // Stores the length of the open file fd in length; false on failure.
  static bool length_of(int fd, uint64_t* length) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
      return false;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }

  // Writes zeros to fd from byte from up to byte to; false when a write
  // fails.
  static bool write_zeros(int fd, uint64_t from, uint64_t to) {
    static const char zeros[4096] = {};
    while (from < to) {
      const size_t part = to - from < sizeof zeros ? static_cast<size_t>(to - from) : sizeof zeros;
      const int32_t put = uninterrupted([&] { return pwrite(fd, zeros, part, to_offset(from)); });
      if (put <= 0) {
        return false;
      }
      from += static_cast<uint32_t>(put);
    }
    return true;
  }

  // Shares range of a file with fd (FICLONERANGE); false, with errno
  // saying why, where it cannot.
  static bool clone_range(int fd, struct file_clone_range* range) {
    int shared;
    do {
      shared = ioctl(fd, FICLONERANGE, range);
    } while (shared != 0 && errno == EINTR);
    return shared == 0;
  }

  // Stores in stamp what st says of a file; false where its length is no
  // length.
  static bool stamp_of(const struct stat& st, FileStamp* stamp) {
    if (st.st_size < 0) {
      return false;
    }
    stamp->length = static_cast<uint64_t>(st.st_size);
    stamp->modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                      static_cast<uint64_t>(st.st_mtim.tv_nsec);
    stamp->changed = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u +
                     static_cast<uint64_t>(st.st_ctim.tv_nsec);
    stamp->identity[0] = static_cast<uint64_t>(st.st_dev);
    stamp->identity[1] = static_cast<uint64_t>(st.st_ino);
    return true;
  }

  // Takes fd, just opened for reading, as the input: the regular file looked
  // at before it was opened (where looked_at is given), stored in stamp as
  // it is now. Returns it, or NO_FILE with *why saying why, fd closed.
  static HostFile opened_input(int fd, const struct stat* looked_at, FileStamp* stamp,
                               NotOpened* why) {
    struct stat opened;
    const bool looked = fstat(fd, &opened) == 0;
    if (looked && S_ISREG(opened.st_mode) &&
        (looked_at == nullptr || same_file(opened, *looked_at)) && stamp_of(opened, stamp)) {
      return fd;
    }
    // Opened at once, a folder or FIFO there is no input; opened as the file
    // looked at, anything else than that file is a failure.
    *why = looked && looked_at == nullptr && !S_ISREG(opened.st_mode) ? NotOpened::ABSENT
                                                                      : NotOpened::FAILED;
    ::close(fd);
    return NO_FILE;
  }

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

  // Opens the folder path, looked up from the folder at, links followed as
  // the kernel follows them; returns it, or -1 when it is no folder whose
  // entries this program can reach.
  static int folder_at(int at, const char* path) {
    const int fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Looking "." up in it takes the permission to reach its entries.
    struct stat st;
    if (fd >= 0 && fstatat(fd, ".", &st, 0) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Finds the regular file path leads to, links followed by the kernel's
  // rules, without opening it for reading or writing: stores what it is in
  // st and where it is as find_name() does. Returns false, holding nothing,
  // when there is no such file (errno ENOENT where nothing is there at all)
  // or it is no regular file.
  bool locate(const char* path, struct stat* st, int* folder, PathBuffer* name, PathBuffer* shown) {
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    const bool found = fstat(fd, st) == 0;
    ::close(fd);
    if (!found || !S_ISREG(st->st_mode) || !find_name(path, *st, folder, name, shown)) {
      errno = EINVAL;
      return false;
    }
    return true;
  }

  // Finds where the file the kernel opened at path is: follows path link by
  // link as the kernel did, each link read in the folder it is in, held
  // open. Stores that folder in folder, the file's name there in name and a
  // path to it in shown. Returns false when the name found does not hold
  // the file (st), or when a link does not fit.
  bool find_name(const char* path, const struct stat& st, int* folder, PathBuffer* name,
                 PathBuffer* shown) {
    // shown ends with step, the part of the way still to go.
    PathBuffer& step = step_;
    if (!step.assign(path) || !shown->assign(path)) {
      return false;
    }
    int at = AT_FDCWD;
    for (int links = 0; links <= MOST_LINKS; ++links) {
      const char* last = nullptr;
      const size_t length = split_at_last_slash(step, &last);
      if (!here_.assign(length == 0 ? "." : step.c_str(), length == 0 ? 1 : length)) {
        break;
      }
      const int next = folder_at(at, here_.c_str());
      if (at != AT_FDCWD) {
        ::close(at);
      }
      at = next;
      struct stat named;
      if (at < 0 || fstatat(at, last, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        break;
      }
      if (!S_ISLNK(named.st_mode)) {
        if (!same_file(named, st) || !name->assign(last)) {
          break;
        }
        *folder = at;
        return true;
      }
      char target[PATH_BYTES + 1];
      const ssize_t got = readlinkat(at, last, target, sizeof target);
      if (got <= 0 || static_cast<size_t>(got) >= sizeof target) {
        break;
      }
      if (!step.assign(target, static_cast<size_t>(got))) {
        break;
      }
      // What is shown is the user's: where it does not fit, the link's own
      // target stands for it, and the walk goes on.
      shown->truncate(target[0] == '/' ? 0 : shown->length() - text_length(last));
      if (!shown->append(target, static_cast<size_t>(got))) {
        shown->assign(target, static_cast<size_t>(got));
      }
    }
    if (at >= 0 && at != AT_FDCWD) {
      ::close(at);
    }
    return false;
  }

  // Creates name in folder as a new regular file, never through a link at
  // name (O_EXCL counts a link as taken), with exactly owner read and write
  // permission. Returns it, or -1 with *result saying why.
  int create_exclusive(HostFolder folder, const char* name, Creation* result) {
    const int fd = openat(descriptor_of(folder), name,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_FLAGS, OWNER_READ_WRITE);
    if (fd < 0) {
      *result = errno == EEXIST ? Creation::TAKEN : Creation::FAILED;
      return -1;
    }
    if (!owner_read_write(fd)) {
      ::close(fd);
      unlinkat(descriptor_of(folder), name, 0);
      *result = Creation::FAILED;
      return -1;
    }
    *result = Creation::CREATED;
    return fd;
  }

  // Gives a file this host created exactly owner read and write permission;
  // returns false on failure.
  bool owner_read_write(int fd) const {
    return creation_mode_exact_ || fchmod(fd, OWNER_READ_WRITE) == 0;
  }

  bool creation_mode_exact_ = false;
  PathBuffer step_;                               // where find_name() is on its way to the output
  PathBuffer mode_name_;                          // the name set_owner_read_write() found
  PathBuffer mode_shown_;                         // and the path it would show
  PathBuffer here_;                               // the folder part of step_
  alignas(struct dirent64) char listing_[32768];  // what getdents64 gives list_folder
  HostFile temporary_ = NO_FILE;                  // the temporary file made last
  uint64_t written_back_ = 0;                     // where its background write-back has reached
};

// Opens /dev/null on any of standard input, output and error that is closed,
// so that no file the run opens takes their place.
// Where there is no /dev/null (a container with nothing in it but the
// program), the root folder, opened for neither reading nor writing, stands
// in: what is written to it fails, as to a closed descriptor.
void fill_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened < 0) {
        opened = ::open("/", O_PATH);
      }
      if (opened != fd) {
        // Nothing can stand in, or fd was taken meanwhile: nothing safe is
        // left to do.
        _exit(EXIT_FAILURE);
      }
    }
  }
}

// A closed standard output, or a file grown past the size limit, is a write
// that fails, not the end of the run; the ending signals clean up first. A
// signal the caller ignores stays ignored.
void handle_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for_each_ending_signal([](int s) {
    struct sigaction action = {};
    if (sigaction(s, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
      return;
    }
    // Never SA_RESETHAND: the kernel would put the default action back as
    // it takes the signal, before the handler's mask blocks the next one,
    // and a second signal then (Ctrl+C twice, timeout's signal to the
    // program and then to its group) would end the program at once.
    action = {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  });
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
