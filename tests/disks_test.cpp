// gathr's rewrite in place on real file systems of the tests' own (disk
// images mounted through loop devices, in the test's own mount namespace):
// a copy-on-write one (btrfs), where every block written takes a new one,
// and ext4, whose reservations can fail part way. The icon has a second
// name, so that it is rewritten in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/disk_image.h"
#include "tests/support/folder_flag.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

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

}  // namespace
