// gathr's rewrite in place on real file systems of the tests' own (disk
// images mounted through loop devices, or small tmpfs disks, in the test's
// own mount namespace): a copy-on-write one (btrfs), where every block
// written takes a new one, ext4, whose reservations can fail part way, and
// under Wine a disk that is full, or has no free entry. The icon has a
// second name, so that it is rewritten in place.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/disk_image.h"
#include "tests/support/folder_flag.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MIB = 1 << 20;

class DisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform_under_test() != Platform::NATIVE) {
      GTEST_SKIP() << "Linux file systems through loop devices";
    }
  }

  // Lays out, on the disk at d, the member ICON0.PNG of a PNG stream of
  // image bytes, and the icon d/icons.ico, old, also named d/other.ico.
  // Returns the new icon.
  Bytes lay_out(uint64_t image, const Bytes& old) {
    const Image png = as_png_entry({0, 0, 0, 0, 0, 0, png_stream(256, 256, image)});
    scratch_.write("d/icons/ICON0.PNG", png.data);
    scratch_.write("d/icons.ico", old);
    EXPECT_EQ(link(scratch_.path("d/icons.ico").c_str(), scratch_.path("d/other.ico").c_str()), 0);
    return ico_file({png});
  }

  std::string gathr(RunOptions options = {}) {
    const RunResult result = run_program(Program::GATHR, {"d/icons.ico"}, scratch_, options);
    EXPECT_EQ(result.status, 0);
    return after_banner(result.out, title_of(Program::GATHR));
  }

  Scratch scratch_;
};

const char PACKED_ONE[] = "1 files found.\nIcon directory built.\nIcon data sucessfully written.\n";
const char FAILED_ONE[] = "1 files found.\nIcon directory built.\nError writing the output file.\n";

TEST_F(DisksTest, ACopyOnWriteDiskTakesTheNewIconWithRoomForOneCopy) {
  const DiskImage disk(scratch_, "btrfs", 128, "d");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  // Rewriting a 3 MiB icon over one as long needs room for a second copy
  // of every block written; sharing the new icon's blocks needs none.
  const Bytes old = ico_file({as_png_entry({0, 0, 0, 0, 0, 0, png_stream(48, 48, 3 * MIB)})});
  const Bytes icon = lay_out(3 * MIB, old);
  // btrfs keeps back part of what is freed: this leaves room for one copy
  // and a little more, not for two.
  ASSERT_TRUE(disk.leave_room(icon.size() + 2 * MIB));
  EXPECT_EQ(gathr(), PACKED_ONE);
  EXPECT_TRUE(read_file(scratch_.path("d/icons.ico")) == icon);
  EXPECT_TRUE(read_file(scratch_.path("d/other.ico")) == icon);
  EXPECT_EQ(temporaries_in(scratch_.files()), std::vector<std::string>());
}

TEST_F(DisksTest, ANewIconOnAnotherFileSystemIsWrittenOverTheOldOne) {
  const DiskImage disk(scratch_, "btrfs", 128, "d");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  // Nothing can be made beside the icon or in its folder (both immutable):
  // the new icon is made in the system's folder for temporary files, on
  // another file system, whose blocks the old icon cannot share. It is
  // written over the old one, which has room for it.
  const Bytes icon = lay_out(MIB, ico_file({as_png_entry({0, 0, 0, 0, 0, 0, png_stream(48, 48)})}));
  scratch_.mkdir("tmp");
  const FolderFlag icons(scratch_.path("d/icons"), FS_IMMUTABLE_FL);
  const FolderFlag beside(scratch_.path("d"), FS_IMMUTABLE_FL);
  if (!icons.is_set() || !beside.is_set()) {
    GTEST_SKIP() << "needs immutable folders (chattr +i) on btrfs";
  }
  RunOptions options;
  options.wrapper = {"env", "TMPDIR=" + scratch_.path("tmp")};
  EXPECT_EQ(gathr(options), PACKED_ONE);
  EXPECT_TRUE(read_file(scratch_.path("d/icons.ico")) == icon);
  EXPECT_TRUE(read_file(scratch_.path("d/other.ico")) == icon);
  EXPECT_EQ(temporaries_in(scratch_.files()), std::vector<std::string>());
}

TEST_F(DisksTest, ACopyOnWriteDiskWithoutRoomToWriteOverTheOldIconLeavesItWhole) {
  const DiskImage disk(scratch_, "btrfs", 128, "d");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  // As above, the new icon is made on another file system and written over
  // the old one; but every block written over takes a new one, and the disk
  // has room for half of them: the run fails before the old icon is
  // touched.
  const Bytes old = ico_file({as_png_entry({0, 0, 0, 0, 0, 0, png_stream(48, 48, 3 * MIB)})});
  lay_out(2 * MIB, old);
  scratch_.mkdir("tmp");
  ASSERT_TRUE(disk.leave_room(MIB));
  const Files before = scratch_.files();
  const FolderFlag icons(scratch_.path("d/icons"), FS_IMMUTABLE_FL);
  const FolderFlag beside(scratch_.path("d"), FS_IMMUTABLE_FL);
  if (!icons.is_set() || !beside.is_set()) {
    GTEST_SKIP() << "needs immutable folders (chattr +i) on btrfs";
  }
  RunOptions options;
  options.wrapper = {"env", "TMPDIR=" + scratch_.path("tmp")};
  EXPECT_EQ(gathr(options), FAILED_ONE);
  EXPECT_TRUE(read_file(scratch_.path("d/icons.ico")) == old);
  EXPECT_TRUE(read_file(scratch_.path("d/other.ico")) == old);
  EXPECT_TRUE(scratch_.files() == before);
}

TEST_F(DisksTest, ARoomReservationThatFailsGivesTheRoomBack) {
  const DiskImage disk(scratch_, "ext4", 32, "d");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  // Room for the new icon once, not twice: the old icon cannot grow to it,
  // and what the attempt took is free again once the run ends.
  const Bytes old = "abc";
  const Bytes icon = lay_out(3400 * 1024, old);
  ASSERT_TRUE(disk.leave_room(icon.size() + MIB / 2));
  const uint64_t before = disk.free_bytes();
  EXPECT_EQ(gathr(), FAILED_ONE);
  EXPECT_EQ(read_file(scratch_.path("d/icons.ico")), old);
  EXPECT_EQ(read_file(scratch_.path("d/other.ico")), old);
  EXPECT_EQ(temporaries_in(scratch_.files()), std::vector<std::string>());
  // The file system's own bookkeeping may move a block or so.
  EXPECT_GE(disk.free_bytes() + 16 * 1024, before);
}

// A small disk (a tmpfs of a given size or number of files) at the scratch
// folder's d, for the Windows programs under Wine: mounted in the test's
// own mount namespace, where a Wine server of its own must run, so that it
// sees the disk. That server gets a prefix of its own beside the scratch
// folder, made from the suite's (its registry copied, its drive C shared),
// which WINEPREFIX names for the runs.
class WineDisk {
 public:
  WineDisk(const Scratch& scratch, const std::string& options)
      : prefix_(scratch.side() + "/prefix") {
    const std::string given = setting("WINEPREFIX", "");
    if (geteuid() != 0 || given.empty()) {
      refused_ = "needs root to mount a disk, and the Wine prefix the Windows suite names";
      return;
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused_ = "the kernel gives no mount namespace of the test's own";
      return;
    }
    scratch.mkdir("d");
    if (mount("tmpfs", scratch.path("d").c_str(), "tmpfs", 0, options.c_str()) != 0) {
      refused_ = "cannot mount a tmpfs here";
      return;
    }
    fs::create_directories(prefix_ + "/dosdevices");
    for (const char* file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
      fs::copy_file(given + "/" + file, prefix_ + "/" + file, fs::copy_options::overwrite_existing);
    }
    fs::create_symlink(given + "/drive_c", prefix_ + "/drive_c");
    fs::create_symlink("../drive_c", prefix_ + "/dosdevices/c:");
    fs::create_symlink("/", prefix_ + "/dosdevices/z:");
  }
  ~WineDisk() {
    // Its server goes with the test.
    if (refused_.empty()) {
      const std::string launcher = setting("ICONTOOLS_LAUNCHER", "wine");
      const std::string server = fs::path(launcher).parent_path().string() + "/wineserver";
      std::system(("WINEPREFIX=" + prefix_ + " " + server + " -k >/dev/null 2>&1").c_str());
    }
  }
  WineDisk(const WineDisk&) = delete;
  WineDisk& operator=(const WineDisk&) = delete;

  const std::string& refused() const { return refused_; }
  // Options for a run under Wine that sees the disk.
  RunOptions options() const {
    RunOptions run;
    run.wrapper = {"env", "WINEPREFIX=" + prefix_};
    return run;
  }

 private:
  std::string prefix_;
  std::string refused_;
};

class WineDisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_build()) {
      GTEST_SKIP() << "the Windows programs under Wine";
    }
  }
  Scratch scratch_;
};

TEST_F(WineDisksTest, NoRoomForWhatTheIconGrowsByLeavesItWhole) {
  // An 80 KiB disk with room for the new icon once, not twice: setting a
  // file's end past the old one reserves nothing under Wine (a sparse
  // file), the zeros written do, and there is no room for them.
  const WineDisk disk(scratch_, "size=80k");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  scratch_.write("d/icons/ICON0.PNG", png_stream(256, 256, 30000));
  scratch_.write("d/icons.ico", "abc");
  ASSERT_EQ(link(scratch_.path("d/icons.ico").c_str(), scratch_.path("d/other.ico").c_str()), 0);
  const Files before = scratch_.files();
  const RunResult result = run_program(Program::GATHR, {"d\\icons.ico"}, scratch_, disk.options());
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), FAILED_ONE);
  EXPECT_EQ(scratch_.files(), before);
}

TEST_F(WineDisksTest, AMemberThatCannotBeWrittenWholeIsRemoved) {
  // A 96 KiB disk that holds the icon, with an image of 60 KB, but not the
  // icon and its member: the member cut short goes.
  const WineDisk disk(scratch_, "size=96k");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  const Image big = as_png_entry({0, 0, 0, 0, 0, 0, png_stream(256, 256, 60000)});
  scratch_.write("d/icons.ico", ico_file({big}));
  const RunResult result = run_program(Program::SPLAYR, {"d\\icons.ico"}, scratch_, disk.options());
  EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)),
            "This file contains 1 icons.\nExtracting 0 256x256 hicolor 32bpp 60033 bytes PNG\n"
            "Error writing ICON0.PNG\n");
  EXPECT_EQ(scratch_.files(),
            (Files{{"d/", ""}, {"d/icons.ico", ico_file({big})}, {"d/icons/", ""}}));
}

TEST_F(WineDisksTest, TheTemporaryFileGoesWhereNoFileCanBeMade) {
  // The temporary file takes the disk's last free entry; the run then
  // fails (a member is refused): the temporary file is removed, which
  // needs no entry more.
  const WineDisk disk(scratch_, "nr_inodes=5");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  // The disk's root, d/icons.ico, d/icons, d/icons/ICON0.PNG: one left.
  scratch_.write("d/icons/ICON0.PNG", "not a PNG stream");
  scratch_.write("d/icons.ico", "abc");
  const Files before = scratch_.files();
  const RunResult result = run_program(Program::GATHR, {"d\\icons.ico"}, scratch_, disk.options());
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
            "1 files found.\nICON0.PNG is not a PNG file!\n");
  EXPECT_EQ(scratch_.files(), before);
}

}  // namespace
