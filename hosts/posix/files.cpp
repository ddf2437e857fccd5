// The POSIX host's files and folders: opened, created, read, written, cut
// and grown, shared and replaced, through descriptors and the *at calls.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "core/bytes.h"
#include "hosts/posix/guard.h"
#include "hosts/posix/posix_host.h"

namespace posix {

namespace {

// fchmodat2, which changes a name's permission and never a link's target
// (Linux 6.6); the same number on every architecture.
#ifdef SYS_fchmodat2
constexpr long FCHMODAT2 = SYS_fchmodat2;
#else
constexpr long FCHMODAT2 = 452;
#endif

}  // namespace

// Opens name in at as openat does (never blocking: flags hold O_NONBLOCK),
// waiting while another program's lease on the file is given up, as the
// system's own open waits: the open that fails at once (EWOULDBLOCK) starts
// the lease's break, which its holder answers, or the system ends after its
// lease-break time (45 seconds unless set), and the open is tried again
// meanwhile, for a minute at most. A FIFO or device never makes it wait.
int open_leased(int at, const char* name, int flags, mode_t mode) {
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

PosixHost::PosixHost() {
  // umask can only be read by setting it; files created with owner read
  // and write keep exactly that unless the mask takes some of it away.
  const mode_t mask = umask(0);
  umask(mask);
  creation_mode_exact_ = (mask & OWNER_READ_WRITE) == 0;
}

HostFile PosixHost::open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                               NotOpened* why) {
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

HostFile PosixHost::create_new(HostFolder folder, const char* name, Creation* result,
                               bool guarded) {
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

HostFile PosixHost::create_temporary(HostFolder folder, PathBuffer* name) {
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

int32_t PosixHost::read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) {
  return uninterrupted(
      [&] { return pread(static_cast<int>(file), buffer, clamp(size), to_offset(position)); });
}

int32_t PosixHost::write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) {
  const int32_t put = uninterrupted(
      [&] { return pwrite(static_cast<int>(file), buffer, clamp(size), to_offset(position)); });
  if (put > 0 && file == temporary_) {
    start_writeback(position + static_cast<uint32_t>(put));
  }
  return put;
}

// The data and what it takes to read them back, such as the length.
bool PosixHost::sync(HostFile file) {
  return fdatasync(static_cast<int>(file)) == 0;
}

namespace {

// How the system answered a call that reserves room.
enum class Answer { DONE, UNSUPPORTED, NO_ROOM, OTHER };

// Calls fallocate(fd, mode, 0, length) until a signal no longer cuts it short.
Answer allocate(int fd, int mode, uint64_t length) {
  int allocated;
  do {
    allocated = fallocate(fd, mode, 0, static_cast<off_t>(length));
  } while (allocated != 0 && errno == EINTR);
  if (allocated == 0) {
    return Answer::DONE;
  }
  switch (errno) {
    case EOPNOTSUPP:
      return Answer::UNSUPPORTED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Answer::NO_ROOM;
    default:
      return Answer::OTHER;
  }
}

// What a file is after a clone into it failed, as errno says why: a clone
// cut short by the room, a quota or the disk may have shared a part; any
// other refusal (another file system, none that shares) changed nothing.
Change after_failed_clone() {
  return errno == ENOSPC || errno == EDQUOT || errno == EIO ? Change::BROKEN : Change::NOT_MADE;
}

#ifndef FALLOC_FL_UNSHARE_RANGE
#define FALLOC_FL_UNSHARE_RANGE 0x40
#endif

}  // namespace

// Only where the file system writes a block it holds over in place does a
// reserved block stay the file's to write: ext2, ext3 and ext4, XFS (once
// the blocks it shares are unshared), tmpfs and FAT. Elsewhere no call
// shows the room: btrfs, bcachefs and ZFS copy every block written,
// overlayfs, FUSE and NFS hide the disk below, and others are unknown.
Room PosixHost::reserve(HostFile file, uint64_t size, uint64_t length) {
  constexpr unsigned long EXT4 = 0xEF53;
  constexpr unsigned long XFS = 0x58465342;
  constexpr unsigned long TMPFS = 0x01021994;
  constexpr unsigned long FAT = 0x4D44;
  const int fd = static_cast<int>(file);
  struct statfs st;
  if (length > static_cast<uint64_t>(INT64_MAX) || fstatfs(fd, &st) != 0) {
    return Room::CANNOT_RESERVE;
  }
  const unsigned long type = static_cast<unsigned long>(st.f_type);
  if (type != EXT4 && type != XFS && type != TMPFS && type != FAT) {
    return Room::CANNOT_RESERVE;
  }
  const uint64_t kept = length < size ? length : size;
  // Blocks shared with another file (XFS's reflinks) get copies of their
  // own; a file system that cannot share says the call is unsupported.
  if (kept > 0) {
    switch (allocate(fd, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, kept)) {
      case Answer::DONE:
      case Answer::UNSUPPORTED:
        break;
      case Answer::NO_ROOM:
        return Room::REFUSED;
      case Answer::OTHER:
        return Room::CANNOT_RESERVE;
    }
  }
  if (length == 0) {
    return Room::RESERVED;
  }
  // Every hole filled, and the file grown to length.
  switch (allocate(fd, 0, length)) {
    case Answer::DONE:
      return Room::RESERVED;
    case Answer::NO_ROOM:
      return Room::REFUSED;
    case Answer::OTHER:
      if (errno != ENOSYS) {
        return Room::CANNOT_RESERVE;
      }
      break;
    case Answer::UNSUPPORTED:
      break;
  }
  // Without the call (ext4's files of block maps, older FAT): no hole in
  // what is kept, as the system's own look finds, and zeros written for
  // the growth.
  const off_t hole = lseek(fd, 0, SEEK_HOLE);
  if (hole < 0 || static_cast<uint64_t>(hole) < kept) {
    return Room::CANNOT_RESERVE;
  }
  return length <= size || write_zeros(fd, size, length) ? Room::RESERVED : Room::REFUSED;
}

bool PosixHost::cut(HostFile file, uint64_t length) {
  return length <= static_cast<uint64_t>(INT64_MAX) &&
         ftruncate(static_cast<int>(file), static_cast<off_t>(length)) == 0;
}

Change PosixHost::share(HostFile file, HostFile from, uint64_t length) {
  // A file no longer than the new one takes all its blocks at once, the
  // part of a block at the end too. A longer one takes the whole blocks
  // first, its length kept, so that a file system that cannot share leaves
  // it as it was; then it ends where they do, and the part of a block left,
  // which a file may share only at its end, is shared there.
  const int fd = static_cast<int>(file);
  struct stat st;
  uint64_t size = 0;
  if (length > static_cast<uint64_t>(INT64_MAX) || fstat(static_cast<int>(from), &st) != 0 ||
      st.st_blksize <= 0 || !length_of(fd, &size)) {
    return Change::NOT_MADE;
  }
  if (size <= length && length > 0) {
    struct file_clone_range all = {static_cast<int64_t>(from), 0, length, 0};
    if (!clone_range(fd, &all)) {
      return after_failed_clone();
    }
    uint64_t now = 0;
    return length_of(fd, &now) && now == length ? Change::DONE : Change::BROKEN;
  }
  const uint64_t whole = length - length % static_cast<uint64_t>(st.st_blksize);
  if (whole == 0) {
    // Less than a block: a rewrite costs no more than a block.
    return Change::NOT_MADE;
  }
  struct file_clone_range blocks = {static_cast<int64_t>(from), 0, whole, 0};
  if (!clone_range(fd, &blocks)) {
    return after_failed_clone();
  }
  struct file_clone_range rest = {static_cast<int64_t>(from), whole, 0, whole};
  uint64_t now = 0;
  return ftruncate(fd, static_cast<off_t>(whole)) == 0 &&
                 (whole == length || clone_range(fd, &rest)) && length_of(fd, &now) && now == length
             ? Change::DONE
             : Change::BROKEN;
}

bool PosixHost::stamp(HostFile file, FileStamp* stamp) {
  struct stat st;
  return fstat(static_cast<int>(file), &st) == 0 && stamp_of(st, stamp);
}

bool PosixHost::close(HostFile file) {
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

HostFolder PosixHost::open_folder(const char* path) {
  const int fd = folder_at(AT_FDCWD, path);
  return fd < 0 ? NO_FOLDER : fd;
}

void PosixHost::close_folder(HostFolder folder) {
  if (folder == acl_folder_) {
    acl_folder_ = NO_FOLDER;
  }
  if (folder != START_FOLDER) {
    ::close(static_cast<int>(folder));
  }
}

bool PosixHost::make_directory(const char* path) {
  return mkdir(path, S_IRWXU | S_IRWXG | S_IRWXO) == 0;
}

// Read with getdents64 into a buffer of the host's own, as everything the
// program works in is: once it runs it never asks for memory, which a
// system may not have to give.
bool PosixHost::list_folder(HostFolder folder,
                            void (*visit)(void* context, const char* name, Listed what),
                            void* context) {
  const int fd = openat(descriptor_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool complete = each_entry(fd, [&](const struct dirent64& entry) {
    Listed what = Listed::NOT_FILE;
    if (entry.d_type == DT_REG) {
      what = Listed::FILE;
    } else if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
      what = Listed::UNKNOWN;
    }
    visit(context, entry.d_name, what);
    return true;
  });
  ::close(fd);
  return complete;
}

PathKind PosixHost::kind_of(HostFolder folder, const char* name) {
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

bool PosixHost::remove(HostFolder folder, const char* name) {
  return unlinkat(descriptor_of(folder), name, 0) == 0;
}

bool PosixHost::remove_created(HostFolder folder, const char* name) {
  return remove(folder, name);
}

bool PosixHost::look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
                     NotOpened* why) {
  struct stat st;
  if (fstatat(descriptor_of(folder), name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    *why = why_not(errno);
    return false;
  }
  *why = NotOpened::ABSENT;
  return S_ISREG(st.st_mode) && (stamp == nullptr || stamp_of(st, stamp));
}

bool PosixHost::open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) {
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
    fd = open_leased(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | COMMON_FLAGS, OWNER_READ_WRITE);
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

bool PosixHost::names_file(HostFolder folder, const char* name, HostFile file) {
  struct stat named;
  struct stat st;
  return fstatat(descriptor_of(folder), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(static_cast<int>(file), &st) == 0 && same_file(named, st);
}

bool PosixHost::take_owner(HostFile file, HostFile model) {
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

uint32_t PosixHost::name_count(HostFile file) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) {
    return UINT32_MAX;
  }
  return st.st_nlink > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_nlink);
}

Renaming PosixHost::rename(HostFolder folder, const char* from, const char* to) {
  const int at = descriptor_of(folder);
  return renameat(at, from, at, to) == 0 ? Renaming::DONE : Renaming::FAILED;
}

// A folder held for looking names up cannot be synced: it is opened for
// reading to be. Where it may be searched but not read, the file system
// it is on is synced through the file name in it.
bool PosixHost::sync_folder(HostFolder folder, const char* name) {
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

void PosixHost::set_owner_read_write(const char* path) {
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
  // Without the call (ENOSYS), or a filter that refuses what it does not
  // know (EPERM), the file's own descriptor serves; EPERM for not being
  // the owner fails there too.
  if (syscall(FCHMODAT2, folder, name, OWNER_READ_WRITE, AT_SYMLINK_NOFOLLOW) != 0 &&
      (errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EPERM)) {
    // Failures are ignored: the next run says what cannot be written.
    const int fd = open_leased(folder, name, O_RDONLY | O_NOFOLLOW | COMMON_FLAGS);
    struct stat opened;
    bool changed = false;
    if (fd >= 0) {
      changed =
          fstat(fd, &opened) == 0 && same_file(opened, st) && fchmod(fd, OWNER_READ_WRITE) == 0;
      ::close(fd);
    } else {
      changed = fstatat(folder, name, &opened, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, st) &&
                fchmodat(folder, name, OWNER_READ_WRITE, 0) == 0;
    }
    static_cast<void>(changed);
  }
  ::close(folder);
}

// The temporary file reaches the disk as it is written, in the
// background, rather than all at once when it is synced.
void PosixHost::start_writeback(uint64_t end) {
  constexpr uint64_t STEP = 1 << 20;
  if (end >= written_back_ + STEP) {
    sync_file_range(static_cast<int>(temporary_), static_cast<off_t>(written_back_),
                    static_cast<off_t>(end - written_back_), SYNC_FILE_RANGE_WRITE);
    written_back_ = end;
  }
}

size_t PosixHost::clamp(uint32_t size) {
  return size > LARGEST_CALL ? LARGEST_CALL : size;
}

// Stores the length of the open file fd in length; false on failure.
bool PosixHost::length_of(int fd, uint64_t* length) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    return false;
  }
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

// Writes zeros to fd from byte from up to byte to; false when a write
// fails.
bool PosixHost::write_zeros(int fd, uint64_t from, uint64_t to) {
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
bool PosixHost::clone_range(int fd, struct file_clone_range* range) {
  int shared;
  do {
    shared = ioctl(fd, FICLONERANGE, range);
  } while (shared != 0 && errno == EINTR);
  return shared == 0;
}

// Stores in stamp what st says of a file; false where its length is no
// length.
bool PosixHost::stamp_of(const struct stat& st, FileStamp* stamp) {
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
HostFile PosixHost::opened_input(int fd, const struct stat* looked_at, FileStamp* stamp,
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

off_t PosixHost::to_offset(uint64_t position) {
  return position > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<off_t>(position);
}

// Creates name in folder as a new regular file, never through a link at
// name (O_EXCL counts a link as taken), with exactly owner read and write
// permission. Returns it, or -1 with *result saying why.
int PosixHost::create_exclusive(HostFolder folder, const char* name, Creation* result) {
  const int fd = openat(descriptor_of(folder), name,
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_FLAGS, OWNER_READ_WRITE);
  if (fd < 0) {
    *result = errno == EEXIST ? Creation::TAKEN : Creation::FAILED;
    return -1;
  }
  if (!owner_read_write(fd, folder)) {
    ::close(fd);
    unlinkat(descriptor_of(folder), name, 0);
    *result = Creation::FAILED;
    return -1;
  }
  *result = Creation::CREATED;
  return fd;
}

// Gives a file this host created in folder exactly owner read and write
// permission, where the umask would change the mode the create asked for,
// or where the folder has a default ACL, which takes the umask's place;
// returns false on failure.
bool PosixHost::owner_read_write(int fd, HostFolder folder) {
  return (creation_mode_exact_ && !has_default_acl(folder)) || fchmod(fd, OWNER_READ_WRITE) == 0;
}

// Returns whether folder has a default ACL, asked once a folder held (or
// may have one: a folder that cannot be opened to ask).
bool PosixHost::has_default_acl(HostFolder folder) {
  if (folder != acl_folder_) {
    // A folder is held as a path descriptor, which takes no question of
    // its attributes: the folder itself is opened to ask.
    const int fd = openat(descriptor_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const ssize_t size = fd < 0 ? 0 : fgetxattr(fd, "system.posix_acl_default", nullptr, 0);
    acl_default_ = size >= 0 || errno == ERANGE;
    if (fd >= 0) {
      ::close(fd);
    }
    acl_folder_ = folder;
  }
  return acl_default_;
}

}  // namespace posix
