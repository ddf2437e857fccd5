#include "tests/support/disk_image.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/support/platform.h"
#include "tests/support/tools.h"

namespace fs = std::filesystem;

namespace {

// Runs the command words, each quoted, with its output on /dev/null; returns
// whether it ended with 0.
bool quietly(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) {
    command += quoted(word) + " ";
  }
  std::string ignored;
  return shell(command + ">/dev/null 2>&1", &ignored) == 0;
}

// Syncs the file system that path is on.
void sync_disk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

// Gives this process a mount namespace of its own, once.
bool own_namespace() {
  // The static runs this once per process, so later images share the namespace. Making every mount
  // private keeps later mounts from spreading back to the namespace this one was copied from.
  static const bool own =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return own;
}

}  // namespace

DiskImage::DiskImage(const Scratch& scratch, const std::string& type, int megabytes,
                     const std::string& rel)
    : image_(scratch.side() + "/" + type + ".img"), path_(scratch.path(rel)) {
  if (geteuid() != 0) {
    refused_ = "needs root to mount a disk image";
    return;
  }
  if (!own_namespace()) {
    refused_ = "the kernel gives no mount namespace of the test's own";
    return;
  }
  const std::string mkfs = "mkfs." + type;
  fs::create_directories(path_);
  if (!quietly({"truncate", "-s", std::to_string(megabytes) + "M", image_}) ||
      !quietly({mkfs, "-q", image_})) {
    const std::string package = type == "btrfs" ? "btrfs-progs"
                                : type == "xfs" ? "xfsprogs"
                                                : "e2fsprogs";
    refused_ = "needs " + mkfs + " (Debian package " + package + ")";
    return;
  }
  if (!quietly({"mount", "-o", "loop", image_, path_})) {
    refused_ = "cannot mount a " + type + " image here (no loop devices, or no " + type +
               " in the kernel)";
    return;
  }
  mounted_ = true;
}

DiskImage::~DiskImage() {
  if (mounted_) {
    // A lazy unmount succeeds even while a file on the disk is still open.
    umount2(path_.c_str(), MNT_DETACH);
  }
  std::error_code ignored;
  fs::remove(image_, ignored);
}

uint64_t DiskImage::free_bytes() const {
  // Blocks may be allotted late, so pending writes are synced before the free ones are counted.
  sync_disk(path_);
  struct statvfs st;
  return statvfs(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bfree) * st.f_frsize : 0;
}

namespace {

// Appends zeros to the file at path until the disk takes no more or limit
// bytes are written, in passes until a pass writes nothing: a file system
// that takes room past a growing file's end (XFS's speculative
// preallocation) gives it back as the file is closed. Returns the bytes
// written, or -1 where the file cannot be opened.
int64_t fill_file(const std::string& path, uint64_t limit) {
  static const std::vector<char> zeros(1 << 16);
  uint64_t written = 0;
  for (int pass = 0; pass < 16 && written < limit; ++pass) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      return -1;
    }
    uint64_t this_pass = 0;
    for (size_t chunk = zeros.size(); chunk > 0 && written + this_pass < limit;) {
      const size_t asked = std::min<uint64_t>(chunk, limit - written - this_pass);
      const ssize_t put = write(fd, zeros.data(), asked);
      if (put <= 0) {
        chunk /= 2;
        continue;
      }
      this_pass += static_cast<uint64_t>(put);
    }
    fsync(fd);
    close(fd);
    written += this_pass;
    if (this_pass == 0) {
      break;
    }
  }
  return static_cast<int64_t>(written);
}

}  // namespace

bool DiskImage::leave_room(uint64_t bytes) const {
  // The room is a file of its own, written first, whole blocks of it;
  // then the disk is filled, and that file goes. Whole: a file system that
  // keeps an extent while any of it is used (btrfs) frees nothing of a file
  // cut short, and would leave less room than asked, by chance.
  struct statvfs st;
  if (statvfs(path_.c_str(), &st) != 0) {
    return false;
  }
  const uint64_t room = bytes / st.f_bsize * st.f_bsize;
  const std::string held = path_ + "/room";
  if (room > 0 && fill_file(held, room) != static_cast<int64_t>(room)) {
    return false;
  }
  sync_disk(path_);
  if (fill_file(path_ + "/fill", UINT64_MAX) < 0 || (room > 0 && unlink(held.c_str()) != 0)) {
    return false;
  }
  sync_disk(path_);
  return true;
}

std::string no_reservation_on(const std::string& path) {
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0) {
    return "cannot tell the file system of " + path;
  }
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x01021994:  // tmpfs
    case 0x4D44:      // FAT
      return "";
    default: {
      char type[32];
      std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(st.f_type));
      return path + " is on a file system of type " + type;
    }
  }
}

bool rewrite_reserves_room(const Scratch& scratch) {
  switch (platform_under_test()) {
    case Platform::NATIVE:
      return no_reservation_on(scratch.path("")).empty();
    case Platform::WINDOWS:
      return false;
    case Platform::DOS:
      return true;
  }
  return false;
}
