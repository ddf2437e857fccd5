// How the POSIX host takes a path: as it is given, and followed link by
// link, as the kernel followed it, to the folder and name of the file it
// leads to.
#include <dirent.h>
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
    // (last lies in step, which the target takes the place of.)
    const size_t link_folder = shown->length() - text_length(last);
    if (!step.assign(target, static_cast<size_t>(got))) {
      break;
    }
    // What is shown is the user's way, link by link: where it does not fit,
    // the link's folder from the root stands for the way to it.
    shown->truncate(target[0] == '/' ? 0 : link_folder);
    if (!shown->append(target, static_cast<size_t>(got)) &&
        (!path_from_root(at, shown) || !shown->append("/") ||
         !shown->append(target, static_cast<size_t>(got)))) {
      break;
    }
  }
  if (at >= 0 && at != AT_FDCWD) {
    ::close(at);
  }
  return false;
}

// Stores in path the way from the root to the folder at (held open), as the
// kernel gives the working directory's, but without /proc: up through ".."
// until it leads nowhere higher, each folder's name read in the folder
// above it. Returns false where a folder on the way cannot be read, or the
// way does not fit.
bool PosixHost::path_from_root(int at, PathBuffer* path) {
  char way[PATH_BYTES + 1];
  size_t start = PATH_BYTES;
  way[PATH_BYTES] = '\0';
  struct stat here;
  int folder = openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool reached = false;
  while (folder >= 0 && fstat(folder, &here) == 0) {
    const int above = openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    const char* name = nullptr;
    if (above < 0 || fstat(above, &st) != 0) {
      if (above >= 0) {
        ::close(above);
      }
      break;
    }
    if (same_file(st, here)) {
      ::close(above);
      reached = true;
      break;
    }
    const size_t length = name_in(above, here, &name) ? text_length(name) : 0;
    if (length == 0 || length + 1 > start) {
      ::close(above);
      break;
    }
    start -= length;
    copy_bytes(way + start, name, length);
    way[--start] = '/';
    ::close(folder);
    folder = above;
  }
  if (folder >= 0) {
    ::close(folder);
  }
  if (!reached) {
    return false;
  }
  return start == PATH_BYTES ? path->assign("/") : path->assign(way + start);
}

// Finds the name the folder st has in the folder above (open for reading):
// the entry whose inode is its own, else (a folder mounted there) the one
// that leads to it. Stores it in name, valid until the next listing; returns
// false where there is none or the folder cannot be read.
bool PosixHost::name_in(int above, const struct stat& st, const char** name) {
  *name = nullptr;
  for (int pass = 0; pass < 2 && *name == nullptr; ++pass) {
    const bool by_inode = pass == 0;
    const bool read =
        lseek(above, 0, SEEK_SET) == 0 && each_entry(above, [&](const struct dirent64& entry) {
          const char* entry_name = entry.d_name;
          struct stat named;
          if ((entry_name[0] == '.' && entry_name[1] == '\0') ||
              (entry_name[0] == '.' && entry_name[1] == '.' && entry_name[2] == '\0') ||
              (by_inode && entry.d_ino != st.st_ino) ||
              (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) ||
              fstatat(above, entry_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
              !same_file(named, st)) {
            return true;
          }
          *name = entry_name;
          return false;
        });
    if (!read) {
      return false;
    }
  }
  return *name != nullptr;
}

}  // namespace posix
