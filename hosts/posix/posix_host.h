// The POSIX host: file descriptors, folders held as directory descriptors
// and every name looked up in them with the *at calls, positional reads and
// writes. Paths are looked up by the kernel, links followed by its rules;
// '/' alone separates their components. Its class spans the files of this
// folder, one concept each: files.cpp (files and folders: opened, created,
// read, written, cut and grown, shared, replaced), names.cpp (how a path is
// taken, and followed to the folder and name of the file it leads to),
// guard.cpp (what a signal leaves to remove), console.cpp (standard output)
// and start.cpp (the program's entry point and command line).
#ifndef ICONTOOLS_HOSTS_POSIX_POSIX_HOST_H_
#define ICONTOOLS_HOSTS_POSIX_POSIX_HOST_H_

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/host.h"
#include "core/path.h"

namespace posix {

constexpr mode_t OWNER_READ_WRITE = S_IRUSR | S_IWUSR;
// Nothing is inherited by child processes, no terminal is taken over, and a
// FIFO or device never blocks an open.
constexpr int COMMON_FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The largest count handed to one read or write.
constexpr uint32_t LARGEST_CALL = 1u << 30;

// The longest path the system opens, its NUL not counted.
constexpr size_t PATH_MAX_BYTES = 4095;
static_assert(PATH_BYTES >= PATH_MAX_BYTES + 32, "the build gives paths room for member names");

// Opens name in at as openat does (never blocking: flags hold O_NONBLOCK),
// waiting while another program's lease on the file is given up, as the
// system's own open waits: the open that fails at once (EWOULDBLOCK) starts
// the lease's break, which its holder answers, or the system ends after its
// lease-break time (45 seconds unless set), and the open is tried again
// meanwhile, for a minute at most. A FIFO or device never makes it wait.
int open_leased(int at, const char* name, int flags, mode_t mode = 0);

// Returns the descriptor that stands for folder in the *at calls.
inline int descriptor_of(HostFolder folder) {
  return folder == START_FOLDER ? AT_FDCWD : static_cast<int>(folder);
}

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What an input that opened nothing means: no such file, or no such folder
// on the way, is an absent one; anything else is a failure.
inline NotOpened why_not(int error) {
  return error == ENOENT || error == ENOTDIR ? NotOpened::ABSENT : NotOpened::FAILED;
}

class PosixHost final : public Host {
 public:
  PosixHost();

  // names.cpp
  bool system_name(const char* path, PathBuffer* named) override;
  bool takes_path(const char* path, size_t folder_length, size_t name_length) override;
  bool is_separator(char c) const override;
  size_t drive_length(const char* path) const override;

  // console.cpp
  const char* line_end() const override;
  void write_standard_output(const char* bytes, size_t size) override;
  bool standard_output_is_interactive() override;

  // start.cpp
  const char* help_option() const override;
  const char* version_option() const override;

  // guard.cpp
  void keep_if_interrupted() override;
  void hold_interrupts() override;
  void release_interrupts() override;

  // files.cpp
  HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                      NotOpened* why) override;
  HostFile create_new(HostFolder folder, const char* name, Creation* result, bool guarded) override;
  HostFile create_temporary(HostFolder folder, PathBuffer* name) override;
  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override;
  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override;
  bool sync(HostFile file) override;
  Room reserve(HostFile file, uint64_t size, uint64_t length) override;
  bool cut(HostFile file, uint64_t length) override;
  Change share(HostFile file, HostFile from, uint64_t length) override;
  bool stamp(HostFile file, FileStamp* stamp) override;
  bool close(HostFile file) override;
  HostFolder open_folder(const char* path) override;
  void close_folder(HostFolder folder) override;
  bool make_directory(const char* path) override;
  bool list_folder(HostFolder folder, void (*visit)(void* context, const char* name, Listed what),
                   void* context) override;
  PathKind kind_of(HostFolder folder, const char* name) override;
  bool remove(HostFolder folder, const char* name) override;
  bool remove_created(HostFolder folder, const char* name) override;
  bool look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
            NotOpened* why) override;
  bool open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) override;
  bool names_file(HostFolder folder, const char* name, HostFile file) override;
  bool take_owner(HostFile file, HostFile model) override;
  uint32_t name_count(HostFile file) override;
  Renaming rename(HostFolder folder, const char* from, const char* to) override;
  bool sync_folder(HostFolder folder, const char* name) override;
  void set_owner_read_write(const char* path) override;

 private:
  // files.cpp
  void start_writeback(uint64_t end);
  static size_t clamp(uint32_t size);
  static bool length_of(int fd, uint64_t* length);
  static bool write_zeros(int fd, uint64_t from, uint64_t to);
  static bool clone_range(int fd, struct file_clone_range* range);
  static bool stamp_of(const struct stat& st, FileStamp* stamp);
  static HostFile opened_input(int fd, const struct stat* looked_at, FileStamp* stamp,
                               NotOpened* why);
  static off_t to_offset(uint64_t position);
  int create_exclusive(HostFolder folder, const char* name, Creation* result);
  bool owner_read_write(int fd, HostFolder folder);
  bool has_default_acl(HostFolder folder);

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

  // Reads the folder open for reading at fd, from where it stands, with
  // getdents64 into listing_, and calls visit with each entry until visit
  // returns false. Returns false where the folder could not be read.
  template <typename Visit>
  bool each_entry(int fd, Visit visit) {
    for (;;) {
      const ssize_t got = getdents64(fd, listing_, sizeof listing_);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return got == 0;
      }
      for (ssize_t at = 0; at < got;) {
        const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(listing_ + at);
        at += entry->d_reclen;
        if (!visit(*entry)) {
          return true;
        }
      }
    }
  }

  // names.cpp
  static int folder_at(int at, const char* path);
  bool locate(const char* path, struct stat* st, int* folder, PathBuffer* name, PathBuffer* shown);
  bool find_name(const char* path, const struct stat& st, int* folder, PathBuffer* name,
                 PathBuffer* shown);
  bool path_from_root(int at, PathBuffer* path);
  bool name_in(int above, const struct stat& st, const char** name);

  bool creation_mode_exact_ = false;
  HostFolder acl_folder_ = NO_FOLDER;             // the folder has_default_acl() asked of last
  bool acl_default_ = false;                      // and what it found
  PathBuffer step_;                               // where find_name() is on its way to the output
  PathBuffer mode_name_;                          // the name set_owner_read_write() found
  PathBuffer mode_shown_;                         // and the path it would show
  PathBuffer here_;                               // the folder part of step_
  alignas(struct dirent64) char listing_[32768];  // what getdents64 gives list_folder, name_in
  HostFile temporary_ = NO_FILE;                  // the temporary file made last
  uint64_t written_back_ = 0;                     // where its background write-back has reached
};

}  // namespace posix

#endif  // ICONTOOLS_HOSTS_POSIX_POSIX_HOST_H_
