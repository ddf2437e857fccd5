// A flag of the file system's (chattr) on a folder for the length of a
// test: append-only (FS_APPEND_FL), where names may be made but not renamed
// or removed, or immutable (FS_IMMUTABLE_FL), where no name may be made,
// not even by root.
#ifndef ICONTOOLS_TESTS_SUPPORT_FOLDER_FLAG_H_
#define ICONTOOLS_TESTS_SUPPORT_FOLDER_FLAG_H_

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

class FolderFlag {
 public:
  FolderFlag(const std::string& path, int flag)
      : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    set_ = fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags_ = flags, flags |= flag, ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~FolderFlag() {
    if (set_) {
      ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    }
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  FolderFlag(const FolderFlag&) = delete;
  FolderFlag& operator=(const FolderFlag&) = delete;

  // Whether the folder has the flag (root and a file system that keeps it).
  bool is_set() const { return set_; }

 private:
  int fd_;
  int flags_ = 0;
  bool set_ = false;
};

#endif  // ICONTOOLS_TESTS_SUPPORT_FOLDER_FLAG_H_
