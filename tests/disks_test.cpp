// gathr's rewrite in place on real file systems of the tests' own (disk
// images mounted through loop devices, or small tmpfs disks, in the test's
// own mount namespace): ext4 and XFS, which write a block over in place once
// it is reserved, XFS's blocks shared with a copy, btrfs, which copies
// every block it writes, with a quota group, overlayfs, which hides the disk
// below, and under Wine a disk that is full, or has no free entry. The icon
// has a second name, so that it is rewritten in place; the run rewrites it
// only with every block it writes reserved or shared, and otherwise fails
// before the first byte goes over it, and leaves the complete icon named.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/disk_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_flag.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/tools.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MIB = 1 << 20;

const char PACKED_ONE[] = "1 files found.\nIcon directory built.\nIcon data sucessfully written.\n";
const char FAILED_ONE[] = "1 files found.\nIcon directory built.\nError writing the output file.\n";
const char NO_ROOM[] = "There is no room to write over the icon, which is unchanged.\n";
const char NO_RESERVATION[] =
    "The icon's disk cannot reserve room to write over it; the icon is unchanged.\n";

// Returns the PNG image of a member of bytes image bytes.
Image png_of(uint64_t image) {
  return as_png_entry({0, 0, 0, 0, 0, 0, png_stream(256, 256, image)});
}

// How a rewrite ended.
enum class Ended { PACKED, NO_ROOM, NO_RESERVATION };

// A rewrite in place on a disk: what the disk is and holds, and how the run
// ends.
struct Rewrite {
  const char* what;
  const char* type;  // the disk's file system
  int megabytes;
  uint64_t old_image;  // the old icon's image bytes
  uint64_t new_image;  // the new one's
  // Where the folder of the disk the icon is in ("d", or below it: a
  // btrfs subvolume).
  const char* folder;
  bool elsewhere;    // the icon folder another disk (a tmpfs), its folder closed
  bool shared_copy;  // a copy of the old icon shares its blocks (cp --reflink)
  uint64_t hole;     // bytes of hole the old icon ends with
  uint64_t room;     // room left on the disk, the new icon's bytes aside; 0: as it is
  Ended ended;
  // Makes of the mounted disk what the row needs (a quota, a layer over it);
  // returns why it cannot, or "".
  std::function<std::string(const Scratch&)> prepare;
  // Does what the row needs once the files are laid out; the same.
  std::function<std::string(const Scratch&)> finish = nullptr;
};

class DisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform_under_test() != Platform::NATIVE) {
      GTEST_SKIP() << "Linux file systems through loop devices";
    }
  }

  std::string gathr(const std::string& icon, RunOptions options = {}) {
    return gathr_in(scratch_, icon, options);
  }
  static std::string gathr_in(const Scratch& scratch, const std::string& icon,
                              RunOptions options = {}) {
    const RunResult result = run_program(Program::GATHR, {icon}, scratch, options);
    EXPECT_EQ(result.status, 0);
    return after_banner(result.out, title_of(Program::GATHR));
  }

  Scratch scratch_;
};

// Runs command with the shell; returns whether it ended with 0.
bool run(const std::string& command) {
  std::string ignored;
  return shell(command + " >/dev/null 2>&1", &ignored) == 0;
}

// A btrfs subvolume d/q with a quota group, as container storage drivers
// limit one.
std::string subvolume(const Scratch& scratch) {
  const std::string d = quoted(scratch.path("d"));
  const std::string q = quoted(scratch.path("d/q"));
  if (!have_tool("btrfs") || !run("btrfs quota enable " + d) ||
      !run("btrfs subvolume create " + q)) {
    return "cannot make a btrfs quota group here (btrfs-progs)";
  }
  return "";
}

// Limits d/q's quota group to 256 KiB more than it holds, far less than
// the disk has free.
std::string quota_of_256_kib_more(const Scratch& scratch) {
  const std::string q = quoted(scratch.path("d/q"));
  std::string out;
  sync();
  if (!run("btrfs quota rescan -w " + q) ||
      shell("btrfs qgroup show -r --raw " + q + " 2>/dev/null | tail -n 1", &out) != 0) {
    return "cannot read the btrfs quota group";
  }
  std::istringstream line(out);
  std::string group;
  uint64_t referenced = 0;
  if (!(line >> group >> referenced) ||
      !run("btrfs qgroup limit " + std::to_string(referenced + 256 * 1024) + " " + q)) {
    return "cannot limit the btrfs quota group";
  }
  return "";
}

// An overlayfs at d/o whose upper layer is the btrfs disk at d, as a
// container's root is.
std::string overlay(const Scratch& scratch) {
  for (const char* folder : {"d/lower", "d/upper", "d/work", "d/o"}) {
    scratch.mkdir(folder);
  }
  const std::string options = "lowerdir=" + scratch.path("d/lower") +
                              ",upperdir=" + scratch.path("d/upper") +
                              ",workdir=" + scratch.path("d/work");
  return mount("overlay", scratch.path("d/o").c_str(), "overlay", 0, options.c_str()) == 0
             ? ""
             : "cannot mount an overlayfs here";
}

TEST_F(DisksTest, TheOldIconIsRewrittenOnlyWithEveryBlockItWritesReservedOrShared) {
  const uint64_t k = 1024;
  const Rewrite rows[] = {
      {"ext4, room for the new icon twice", "ext4", 32, 3 * MIB, 3 * MIB, "d", false, false, 0,
       4 * MIB, Ended::PACKED, nullptr},
      {"ext4, a sparse icon whose hole there is no room to fill", "ext4", 32, 100 * k, 1100 * k,
       "d", false, false, MIB, MIB / 2, Ended::NO_ROOM, nullptr},
      {"ext4, a sparse icon, room for its hole", "ext4", 32, 100 * k, 1100 * k, "d", false, false,
       MIB, 3 * MIB, Ended::PACKED, nullptr},
      {"XFS, the new icon's blocks shared", "xfs", 300, 3 * MIB, 3 * MIB, "d", false, false, 0, MIB,
       Ended::PACKED, nullptr},
      {"XFS, blocks shared with a copy, no room to give them copies", "xfs", 300, 8 * k, 8 * k, "d",
       true, true, 0, 1, Ended::NO_ROOM, nullptr},
      {"XFS, blocks shared with a copy, room to give them copies", "xfs", 300, 8 * k, 8 * k, "d",
       true, true, 0, MIB, Ended::PACKED, nullptr},
      {"btrfs, the new icon's blocks shared, room for one copy", "btrfs", 128, 3 * MIB, 3 * MIB,
       "d", false, false, 0, 2 * MIB, Ended::PACKED, nullptr},
      {"btrfs, nothing shared: every block written takes a new one", "btrfs", 128, 3 * MIB, MIB,
       "d", true, false, 0, 0, Ended::NO_RESERVATION, nullptr},
      {"btrfs, a quota group the free count does not show", "btrfs", 128, MIB, MIB, "d/q", true,
       false, 0, 0, Ended::NO_RESERVATION, subvolume, quota_of_256_kib_more},
      {"overlayfs over btrfs, room for one copy", "btrfs", 128, 3 * k, 3000, "d/o", false, false, 0,
       4 * k, Ended::NO_RESERVATION, overlay},
  };
  size_t run_rows = 0;
  std::string skipped;
  for (const Rewrite& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch scratch;
    const DiskImage disk(scratch, row.type, row.megabytes, "d");
    std::string refused = disk.refused();
    if (refused.empty() && row.prepare) {
      refused = row.prepare(scratch);
    }
    const std::string folder = row.folder;
    const std::string icon = folder + "/icons.ico";
    if (refused.empty()) {
      scratch.mkdir(folder + "/icons");
      if (row.elsewhere &&
          mount("tmpfs", scratch.path(folder + "/icons").c_str(), "tmpfs", 0, "size=16m") != 0) {
        refused = "cannot mount a tmpfs here";
      }
    }
    if (!refused.empty()) {
      skipped += std::string("\n  ") + row.what + ": " + refused;
      continue;
    }
    const Image image = png_of(row.new_image);
    scratch.write(folder + "/icons/ICON0.PNG", image.data);
    Bytes old = ico_file({png_of(row.old_image)});
    scratch.write(icon, old);
    if (row.hole > 0) {
      fs::resize_file(scratch.path(icon), old.size() + row.hole);
      old += Bytes(row.hole, '\0');
    }
    ASSERT_EQ(link(scratch.path(icon).c_str(), scratch.path(folder + "/other.ico").c_str()), 0);
    if (row.shared_copy) {
      ASSERT_TRUE(run("cp --reflink=always " + quoted(scratch.path(icon)) + " " +
                      quoted(scratch.path(folder + "/copy.ico"))))
          << "cp makes no copy that shares blocks here";
    }
    const Bytes packed = ico_file({image});
    if (row.finish) {
      const std::string refused = row.finish(scratch);
      if (!refused.empty()) {
        skipped += std::string("\n  ") + row.what + ": " + refused;
        continue;
      }
    }
    if (row.room > 0) {
      ASSERT_TRUE(disk.leave_room((row.elsewhere ? 0 : packed.size()) + row.room));
    }
    std::unique_ptr<FolderFlag> closed;
    if (row.elsewhere) {
      closed = std::make_unique<FolderFlag>(scratch.path(folder), FS_IMMUTABLE_FL);
      if (!closed->is_set()) {
        skipped += std::string("\n  ") + row.what + ": needs immutable folders (chattr +i)";
        continue;
      }
    }
    ++run_rows;
    const std::string report = gathr_in(scratch, icon);
    closed.reset();
    EXPECT_TRUE(read_file(scratch.path(folder + "/icons.ico")) ==
                read_file(scratch.path(folder + "/other.ico")));
    if (row.shared_copy) {
      EXPECT_TRUE(read_file(scratch.path(folder + "/copy.ico")) ==
                  ico_file({png_of(row.old_image)}))
          << "the copy changed with the icon";
    }
    // Temporary files beside the icon or in the icon folder (an overlay's
    // upper layer shows them again).
    std::vector<std::string> left;
    for (const std::string& path : temporaries_in(scratch.files())) {
      const std::string in = path.substr(0, path.rfind('/'));
      if (in == folder || in == folder + "/icons") {
        left.push_back(path);
      }
    }
    if (row.ended == Ended::PACKED) {
      EXPECT_EQ(report, PACKED_ONE);
      EXPECT_TRUE(read_file(scratch.path(icon)) == packed);
      EXPECT_EQ(left, std::vector<std::string>());
      continue;
    }
    // The old icon whole, and the complete one named where it is.
    EXPECT_TRUE(read_file(scratch.path(icon)) == old);
    EXPECT_EQ(left.size(), 1u) << report;
    if (left.size() != 1) {
      continue;
    }
    EXPECT_EQ(report, std::string(FAILED_ONE) +
                          (row.ended == Ended::NO_ROOM ? NO_ROOM : NO_RESERVATION) +
                          "The complete icon was left in " + left[0] + "\n");
    EXPECT_TRUE(read_file(scratch.path(left[0])) == packed);
  }
  if (!skipped.empty()) {
    std::printf("rows skipped:%s\n", skipped.c_str());
  }
  if (run_rows == 0) {
    GTEST_SKIP() << "no row could be run:" << skipped;
  }
}

TEST_F(DisksTest, TheCompleteIconIsNeverStagedInTheSystemsFolderForTemporaryFiles) {
  const DiskImage disk(scratch_, "ext4", 32, "d");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  // Nothing can be made beside the icon or in its folder (both immutable):
  // the system's folder for temporary files, on another disk, would take
  // the new icon, but a reboot may empty it (or it is memory), and the new
  // icon may be the only one while the old is rewritten. Nothing is done.
  scratch_.write("d/icons/ICON0.PNG", png_of(MIB).data);
  const Bytes old = ico_file({png_of(48)});
  scratch_.write("d/icons.ico", old);
  ASSERT_EQ(link(scratch_.path("d/icons.ico").c_str(), scratch_.path("d/other.ico").c_str()), 0);
  scratch_.mkdir("tmp");
  const Files before = scratch_.files();
  const FolderFlag icons(scratch_.path("d/icons"), FS_IMMUTABLE_FL);
  const FolderFlag beside(scratch_.path("d"), FS_IMMUTABLE_FL);
  if (!icons.is_set() || !beside.is_set()) {
    GTEST_SKIP() << "needs immutable folders (chattr +i) on ext4";
  }
  RunOptions options;
  options.wrapper = {"env", "TMPDIR=" + scratch_.path("tmp")};
  EXPECT_EQ(gathr("d/icons.ico", options), "Can't create the output file.\n");
  EXPECT_TRUE(scratch_.files() == before);
}

TEST_F(DisksTest, ARoomReservationThatFailsGivesTheRoomBack) {
  const DiskImage disk(scratch_, "ext4", 32, "d");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  // Room for the new icon once, not twice: the old icon cannot grow to it,
  // and what the attempt took is free again once the run ends, but for the
  // complete icon, which stays.
  const Bytes old = "abc";
  scratch_.write("d/icons/ICON0.PNG", png_of(3400 * 1024).data);
  scratch_.write("d/icons.ico", old);
  ASSERT_EQ(link(scratch_.path("d/icons.ico").c_str(), scratch_.path("d/other.ico").c_str()), 0);
  const Bytes icon = ico_file({png_of(3400 * 1024)});
  ASSERT_TRUE(disk.leave_room(icon.size() + MIB / 2));
  const uint64_t before = disk.free_bytes();
  const std::string report = gathr("d/icons.ico");
  EXPECT_EQ(report.substr(0, sizeof FAILED_ONE - 1 + sizeof NO_ROOM - 1),
            std::string(FAILED_ONE) + NO_ROOM);
  EXPECT_EQ(read_file(scratch_.path("d/icons.ico")), old);
  EXPECT_EQ(read_file(scratch_.path("d/other.ico")), old);
  EXPECT_EQ(temporaries_in(scratch_.files()).size(), 1u);
  // The file system's own bookkeeping may move a block or so.
  EXPECT_GE(disk.free_bytes() + icon.size() + 16 * 1024, before);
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
  // Wine hides the disk below it, which may copy every block it writes: no
  // room is reserved there, and the old icon is not written over.
  const std::vector<std::string> left = temporaries_in(scratch_.files());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
            std::string(FAILED_ONE) + NO_RESERVATION + "The complete icon was left in d\\" +
                left[0].substr(2) + "\n");
  Files expected = before;
  expected[left[0]] = read_file(scratch_.path(left[0]));
  EXPECT_EQ(scratch_.files(), expected);
  EXPECT_EQ(read_file(scratch_.path("d/icons.ico")), "abc");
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

namespace {

TEST_F(WineDisksTest, AReplacementRefusedForAMountedIconLeavesNoFileOfTheSystems) {
  // A single file mounted over the icon, as containers mount them: Wine's
  // ReplaceFileW makes a file of its own beside the icon to move it to, and
  // cannot. What that refusal leaves is removed; the old icon stays whole
  // (Wine cannot reserve room to write over it), and the complete one is
  // named.
  const WineDisk disk(scratch_, "size=8m");
  if (!disk.refused().empty()) {
    GTEST_SKIP() << disk.refused();
  }
  scratch_.write("d/icons/ICON0.ICO", single_ico(DIB16));
  scratch_.write("d/icons/ICON1.PNG", PNG256.data);
  scratch_.write("d/icons.ico", OLD_ICON);
  scratch_.write("host.ico", OLD_ICON);
  const std::string icon = scratch_.path("d/icons.ico");
  ASSERT_EQ(mount(scratch_.path("host.ico").c_str(), icon.c_str(), nullptr, MS_BIND, nullptr), 0);
  const RunResult result = run_program(Program::GATHR, {"d\\icons.ico"}, scratch_, disk.options());
  const std::string report = after_banner(result.out, title_of(Program::GATHR));
  const std::vector<std::string> left = temporaries_in(scratch_.files());
  if (report == ICON_PACKED) {
    EXPECT_TRUE(read_file(icon) == ICON);
    EXPECT_EQ(left, std::vector<std::string>());
  } else {
    ASSERT_EQ(left.size(), 1u) << report;
    EXPECT_EQ(report, "2 files found.\nIcon directory built.\nError writing the output file.\n" +
                          std::string(NO_RESERVATION) + "The complete icon was left in d\\" +
                          left[0].substr(2) + "\n");
    EXPECT_TRUE(read_file(icon) == OLD_ICON);
    EXPECT_TRUE(read_file(scratch_.path(left[0])) == ICON);
  }
  for (const auto& [path, contents] : scratch_.files()) {
    EXPECT_TRUE(path.compare(0, 4, "d/rf") != 0) << path << " left beside the icon";
  }
  EXPECT_EQ(umount(icon.c_str()), 0);
}

}  // namespace
