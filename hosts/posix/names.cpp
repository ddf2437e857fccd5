// How the POSIX host takes a path: as it is given, and followed link by
// link, as the kernel followed it, to the folder and name of the file it
// leads to.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bytes.h"
#include "hosts/posix/posix_host.h"

namespace posix {

namespace {

// The most links followed while finding the output's name, as the kernel
// follows at most 40 on one path.
constexpr int MOST_LINKS = 40;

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

}  // namespace

// The system takes every name as it is given.
bool PosixHost::system_name(const char* path, PathBuffer* named) {
  return named->assign(path);
}

bool PosixHost::takes_path(const char* path, size_t, size_t) {
  // Members and temporary files are named in folders held open: only the
  // argument itself is a path.
  return text_length(path) <= PATH_MAX_BYTES;
}

bool PosixHost::is_separator(char c) const {
  return c == '/';
}

size_t PosixHost::drive_length(const char*) const {
  return 0;
}

// Opens the folder path, looked up from the folder at, links followed as
// the kernel follows them; returns it, or -1 when it is no folder whose
// entries this program can reach.
int PosixHost::folder_at(int at, const char* path) {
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
bool PosixHost::locate(const char* path, struct stat* st, int* folder, PathBuffer* name,
                       PathBuffer* shown) {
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
bool PosixHost::find_name(const char* path, const struct stat& st, int* folder, PathBuffer* name,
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

}  // namespace posix
