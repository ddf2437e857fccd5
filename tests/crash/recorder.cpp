// A file system in user space that passes every call through to a folder
// of the real disk, and records, in order and before it answers, each
// change it made there (names made, renamed and removed; data written;
// lengths set) and each sync: what a disk is told, for the crash checker
// to replay. Several disks may be mounted at once, each under a label its
// paths are recorded with, so that one record orders the calls of all.
// Usage: recorder LOG [--no-fallocate] LABEL BACKING MOUNT [LABEL BACKING MOUNT]...
//   --no-fallocate: fallocate fails with EOPNOTSUPP, as on file systems
//   that have none (NFS before 4.2, many in user space)
// Prints "ready" once every disk is mounted; ends once all are unmounted.
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/crash/crash_log.h"

namespace {

// One disk: the folder it passes calls to, and the label its paths are
// recorded with.
struct Mount {
  std::string label;
  std::string backing_path;
  std::string mount;
  int backing = -1;
  uint64_t index = 0;
  struct fuse* fuse = nullptr;
  // The numbers of the files made during the run, by inode: an inode freed
  // and used again for a new file is another file.
  std::map<ino_t, uint64_t> made;
  uint64_t next_made = 0;
};

std::FILE* record = nullptr;
std::mutex record_lock;
bool no_fallocate = false;

Mount& disk() {
  return *static_cast<Mount*>(fuse_get_context()->private_data);
}

// The path below the backing folder that a path of the disk names.
std::string below(const char* path) {
  return path[0] == '/' && path[1] != '\0' ? std::string(path + 1) : std::string(".");
}

// The path recorded for a path of the disk: the label, then the path.
std::string labelled(const char* path) {
  return strcmp(path, "/") == 0 ? disk().label : disk().label + path;
}

// The number a file is recorded by: which disk it is on, and its inode, or,
// for a file made during the run, the count of those made before it.
uint64_t file_number(const struct stat& st) {
  const auto found = disk().made.find(st.st_ino);
  return found != disk().made.end() ? found->second
                                    : (disk().index << 56) | static_cast<uint64_t>(st.st_ino);
}

// Notes that the file at path was just made: it gets a number of its own.
void made_at(const char* path) {
  struct stat st;
  if (fstatat(disk().backing, below(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    disk().made[st.st_ino] = (disk().index << 56) | (uint64_t{1} << 55) | disk().next_made++;
  }
}

// Returns the number of the file at path, no link followed, or 0.
uint64_t number_at(const char* path) {
  struct stat st;
  return fstatat(disk().backing, below(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
             ? file_number(st)
             : 0;
}

uint64_t number_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? file_number(st) : 0;
}

void note(Event::Kind kind, const std::string& path, uint64_t file, uint64_t offset = 0,
          const std::string& path2 = "", const char* data = nullptr, size_t size = 0) {
  Event event;
  event.kind = kind;
  event.path = path;
  event.path2 = path2;
  event.file = file;
  event.offset = offset;
  if (data != nullptr) {
    event.data.assign(data, size);
  }
  const std::lock_guard<std::mutex> hold(record_lock);
  if (!write_event(record, event)) {
    perror("recorder: cannot write the record");
  }
}

int failed() {
  return -errno;
}

// Takes what the caller just made at path as a new file, and gives it the
// caller's owner and group, as a disk would: the recorder makes it as its
// own user.
void owned_by_caller(const char* path) {
  made_at(path);
  const struct fuse_context* caller = fuse_get_context();
  fchownat(disk().backing, below(path).c_str(), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
}

void* on_init(struct fuse_conn_info* conn, struct fuse_config* config) {
  // Every call reaches the backing folder as it is made, and every look
  // sees it as it is now.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  config->use_ino = 1;
  config->hard_remove = 1;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  const int done = fi != nullptr
                       ? fstat(static_cast<int>(fi->fh), st)
                       : fstatat(disk().backing, below(path).c_str(), st, AT_SYMLINK_NOFOLLOW);
  return done == 0 ? 0 : failed();
}

int on_readlink(const char* path, char* buffer, size_t size) {
  const ssize_t got = readlinkat(disk().backing, below(path).c_str(), buffer, size - 1);
  if (got < 0) {
    return failed();
  }
  buffer[got] = '\0';
  return 0;
}

int on_mknod(const char* path, mode_t mode, dev_t device) {
  if (mknodat(disk().backing, below(path).c_str(), mode, device) != 0) {
    return failed();
  }
  owned_by_caller(path);
  note(Event::Kind::NAME, labelled(path), number_at(path));
  return 0;
}

int on_mkdir(const char* path, mode_t mode) {
  if (mkdirat(disk().backing, below(path).c_str(), mode) != 0) {
    return failed();
  }
  owned_by_caller(path);
  note(Event::Kind::FOLDER, labelled(path), 0);
  return 0;
}

int on_unlink(const char* path) {
  const uint64_t file = number_at(path);
  if (unlinkat(disk().backing, below(path).c_str(), 0) != 0) {
    return failed();
  }
  note(Event::Kind::UNNAME, labelled(path), file);
  return 0;
}

int on_rmdir(const char* path) {
  return unlinkat(disk().backing, below(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : failed();
}

int on_symlink(const char* target, const char* path) {
  if (symlinkat(target, disk().backing, below(path).c_str()) != 0) {
    return failed();
  }
  owned_by_caller(path);
  note(Event::Kind::NAME, labelled(path), number_at(path));
  return 0;
}

int on_rename(const char* from, const char* to, unsigned int flags) {
  const uint64_t file = number_at(from);
  if (renameat2(disk().backing, below(from).c_str(), disk().backing, below(to).c_str(), flags) !=
      0) {
    return failed();
  }
  note(Event::Kind::RENAME, labelled(from), file, 0, labelled(to));
  return 0;
}

int on_link(const char* from, const char* to) {
  if (linkat(disk().backing, below(from).c_str(), disk().backing, below(to).c_str(), 0) != 0) {
    return failed();
  }
  note(Event::Kind::NAME, labelled(to), number_at(from));
  return 0;
}

int on_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  const int done = fi != nullptr ? fchmod(static_cast<int>(fi->fh), mode)
                                 : fchmodat(disk().backing, below(path).c_str(), mode, 0);
  return done == 0 ? 0 : failed();
}

int on_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  const int done =
      fi != nullptr ? fchown(static_cast<int>(fi->fh), uid, gid)
                    : fchownat(disk().backing, below(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
  return done == 0 ? 0 : failed();
}

int on_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  int fd = fi != nullptr ? static_cast<int>(fi->fh)
                         : openat(disk().backing, below(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return failed();
  }
  const int done = ftruncate(fd, size);
  const int error = errno;
  const uint64_t file = number_of(fd);
  if (fi == nullptr) {
    close(fd);
  }
  if (done != 0) {
    return -error;
  }
  note(Event::Kind::LENGTH, labelled(path), file, static_cast<uint64_t>(size));
  return 0;
}

int on_open(const char* path, struct fuse_file_info* fi) {
  const int fd = openat(disk().backing, below(path).c_str(), fi->flags & ~O_NOFOLLOW);
  if (fd < 0) {
    return failed();
  }
  fi->fh = static_cast<uint64_t>(fd);
  if ((fi->flags & O_TRUNC) != 0) {
    note(Event::Kind::LENGTH, labelled(path), number_of(fd), 0);
  }
  return 0;
}

int on_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  struct stat st;
  const bool existed = fstatat(disk().backing, below(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = openat(disk().backing, below(path).c_str(), fi->flags | O_CREAT, mode);
  if (fd < 0) {
    return failed();
  }
  fi->fh = static_cast<uint64_t>(fd);
  if (!existed) {
    owned_by_caller(path);
    note(Event::Kind::NAME, labelled(path), number_of(fd));
  } else if ((fi->flags & O_TRUNC) != 0) {
    note(Event::Kind::LENGTH, labelled(path), number_of(fd), 0);
  }
  return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  const ssize_t got = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return got < 0 ? failed() : static_cast<int>(got);
}

int on_write(const char* path, const char* buffer, size_t size, off_t offset,
             struct fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  const ssize_t put = pwrite(fd, buffer, size, offset);
  if (put < 0) {
    return failed();
  }
  note(Event::Kind::DATA, labelled(path), number_of(fd), static_cast<uint64_t>(offset), "", buffer,
       static_cast<size_t>(put));
  return static_cast<int>(put);
}

int on_statfs(const char*, struct statvfs* st) {
  return fstatvfs(disk().backing, st) == 0 ? 0 : failed();
}

int on_release(const char*, struct fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int on_fsync(const char* path, int data_only, struct fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  if ((data_only != 0 ? fdatasync(fd) : fsync(fd)) != 0) {
    return failed();
  }
  note(Event::Kind::SYNC, labelled(path), number_of(fd));
  return 0;
}

int on_opendir(const char* path, struct fuse_file_info* fi) {
  const int fd = openat(disk().backing, below(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return failed();
  }
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int on_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info* fi,
               enum fuse_readdir_flags) {
  const int fd = dup(static_cast<int>(fi->fh));
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
    return failed();
  }
  rewinddir(listing);
  while (const struct dirent* entry = readdir(listing)) {
    struct stat st = {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
      break;
    }
  }
  closedir(listing);
  return 0;
}

int on_releasedir(const char*, struct fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int on_fsyncdir(const char* path, int, struct fuse_file_info* fi) {
  if (fsync(static_cast<int>(fi->fh)) != 0) {
    return failed();
  }
  note(Event::Kind::SYNC_FOLDER, labelled(path), 0);
  return 0;
}

int on_access(const char* path, int mask) {
  return faccessat(disk().backing, below(path).c_str(), mask, 0) == 0 ? 0 : failed();
}

int on_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  const int done = fi != nullptr
                       ? futimens(static_cast<int>(fi->fh), times)
                       : utimensat(disk().backing, below(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
  return done == 0 ? 0 : failed();
}

int on_fallocate(const char* path, int mode, off_t offset, off_t length,
                 struct fuse_file_info* fi) {
  if (no_fallocate) {
    return -EOPNOTSUPP;
  }
  const int fd = static_cast<int>(fi->fh);
  struct stat before;
  if (fstat(fd, &before) != 0 || fallocate(fd, mode, offset, length) != 0) {
    return failed();
  }
  if ((mode & FALLOC_FL_KEEP_SIZE) == 0 && offset + length > before.st_size) {
    note(Event::Kind::LENGTH, labelled(path), number_of(fd),
         static_cast<uint64_t>(offset + length));
  }
  return 0;
}

struct fuse_operations operations() {
  struct fuse_operations ops = {};
  ops.init = on_init;
  ops.getattr = on_getattr;
  ops.readlink = on_readlink;
  ops.mknod = on_mknod;
  ops.mkdir = on_mkdir;
  ops.unlink = on_unlink;
  ops.rmdir = on_rmdir;
  ops.symlink = on_symlink;
  ops.rename = on_rename;
  ops.link = on_link;
  ops.chmod = on_chmod;
  ops.chown = on_chown;
  ops.truncate = on_truncate;
  ops.open = on_open;
  ops.create = on_create;
  ops.read = on_read;
  ops.write = on_write;
  ops.statfs = on_statfs;
  ops.release = on_release;
  ops.fsync = on_fsync;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.releasedir = on_releasedir;
  ops.fsyncdir = on_fsyncdir;
  ops.access = on_access;
  ops.utimens = on_utimens;
  ops.fallocate = on_fallocate;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 2;
  if (argc > at && strcmp(argv[at], "--no-fallocate") == 0) {
    no_fallocate = true;
    ++at;
  }
  if (argc < at + 3 || (argc - at) % 3 != 0) {
    fprintf(stderr,
            "usage: recorder LOG [--no-fallocate] LABEL BACKING MOUNT [LABEL BACKING MOUNT]...\n");
    return 2;
  }
  record = fopen(argv[1], "wbe");
  if (record == nullptr) {
    perror(argv[1]);
    return 1;
  }
  std::vector<Mount> disks((argc - at) / 3);
  const struct fuse_operations ops = operations();
  for (size_t i = 0; i < disks.size(); ++i) {
    Mount& d = disks[i];
    d.label = argv[at + 3 * i];
    d.backing_path = argv[at + 3 * i + 1];
    d.mount = argv[at + 3 * i + 2];
    d.index = i + 1;
    d.backing = open(d.backing_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char name[] = "recorder";
    char option[] = "-o";
    char settings[] = "default_permissions,allow_other,fsname=recorder,subtype=recorder";
    char* words[] = {name, option, settings, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, words);
    if (d.backing < 0 || (d.fuse = fuse_new(&args, &ops, sizeof ops, &d)) == nullptr ||
        fuse_mount(d.fuse, d.mount.c_str()) != 0) {
      fprintf(stderr, "recorder: cannot mount %s on %s\n", d.backing_path.c_str(), d.mount.c_str());
      return 1;
    }
  }
  printf("ready\n");
  fflush(stdout);
  // Each disk answers in a thread of its own, one call at a time; the
  // record's lock orders what they note.
  std::vector<std::thread> loops;
  for (Mount& d : disks) {
    loops.emplace_back([&d] { fuse_loop(d.fuse); });
  }
  for (size_t i = 0; i < loops.size(); ++i) {
    loops[i].join();
    fuse_unmount(disks[i].fuse);
    fuse_destroy(disks[i].fuse);
  }
  fclose(record);
  return 0;
}
