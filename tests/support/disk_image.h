// A file system of a test's own: an image file made by mkfs and mounted
// through a loop device on a folder of the scratch folder, in a mount
// namespace the test process takes for itself, so that nobody else sees it
// and it goes with the process. Needs root, loop devices and the kernel's
// and mkfs's support for the type; where any is missing, says why.
#ifndef ICONTOOLS_TESTS_SUPPORT_DISK_IMAGE_H_
#define ICONTOOLS_TESTS_SUPPORT_DISK_IMAGE_H_

#include <cstdint>
#include <string>

#include "tests/support/scratch.h"

class DiskImage {
 public:
  // Makes an image of type ("ext4", "btrfs", "xfs": 300 MiB at least) of
  // megabytes MiB beside the scratch folder and mounts it on the scratch
  // folder's rel.
  DiskImage(const Scratch& scratch, const std::string& type, int megabytes, const std::string& rel);
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  // Why the disk could not be had, or "" where it is mounted.
  const std::string& refused() const { return refused_; }
  // The folder it is mounted on.
  const std::string& path() const { return path_; }
  // Returns the bytes free on it, every write before counted.
  uint64_t free_bytes() const;
  // Fills it up but for bytes of room (whole blocks of them): a file holds
  // that room until the disk is full, and is then removed whole. Returns
  // false when it cannot.
  bool leave_room(uint64_t bytes) const;

 private:
  std::string image_;
  std::string path_;
  std::string refused_;
  bool mounted_ = false;
};

// Returns why gathr can reserve no room to rewrite an icon in place on the
// file system that path is on (one that copies every block it writes, or
// hides the disk below it: btrfs, overlayfs, FUSE, NFS), or "" where it can
// (ext2, ext3 and ext4, XFS, tmpfs, FAT): a test of the rewrite on the
// scratch folder's own disk skips where it cannot.
std::string no_reservation_on(const std::string& path);

// Returns whether the programs under test reserve the room to rewrite an
// icon in place in the scratch folder: the Linux programs where its disk
// lets them, the DOS programs always (DOS writes in place, and its files
// have no holes), the Windows programs never under Wine, which hides the
// disk below it.
bool rewrite_reserves_room(const Scratch& scratch);

#define REQUIRE_REWRITE_IN_PLACE(path)                                                   \
  if (const std::string why_not = no_reservation_on(path); !why_not.empty()) {           \
    GTEST_SKIP() << "the rewrite in place needs a disk that reserves room: " << why_not; \
  }

#endif  // ICONTOOLS_TESTS_SUPPORT_DISK_IMAGE_H_
