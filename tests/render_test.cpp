// What users care about: that Windows shows an icon the same after a round
// trip. The system's own icon loader (RENDER.EXE, run through 64-bit Wine:
// the command the Windows suite puts in ICONTOOLS_RENDERER) draws the
// original icon and
// the one splayr and gathr gave back, at every standard size on two
// backgrounds; the pixels must be the same. Byte comparisons cannot say this
// of icons laid out otherwise than gathr lays them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/drawable_images.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

struct Case {
  std::string name;
  Bytes icon;
};

// Returns icon with its images in the reverse order of the directory and a
// gap before each: a layout gathr does not write.
Bytes laid_out_otherwise(const std::vector<Image>& images) {
  const size_t count = images.size();
  size_t at = 6 + 16 * count;
  std::vector<size_t> offsets(count);
  Bytes data;
  for (size_t i = count; i-- > 0;) {
    data += Bytes(7, '\x55');
    offsets[i] = at + data.size();
    data += images[i].data;
  }
  Bytes icon = le(0, 2) + le(1, 2) + le(static_cast<uint32_t>(count), 2);
  for (size_t i = 0; i < count; ++i) {
    icon += entry_bytes(images[i], static_cast<uint32_t>(offsets[i]));
  }
  return icon + data;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* name : {"magick.ico", "icotool.ico", "pillow.ico"}) {
    all.push_back({name, read_file(std::string(TEST_DATA_DIR) + "/" + name)});
  }
  uint32_t seed = 1;
  for (const int bits : {1, 4, 8, 24, 32}) {
    const std::string name = "bitmap-" + std::to_string(bits) + "bpp";
    all.push_back({name, ico_file({drawable_bitmap(32, 32, bits, seed++)})});
  }
  all.push_back({"png", ico_file({drawable_png(48, 48, seed++)})});
  const std::vector<Image> mixed = {drawable_bitmap(16, 16, 4, seed++),
                                    drawable_bitmap(24, 24, 8, seed++),
                                    drawable_bitmap(32, 32, 32, seed++),
                                    drawable_png(48, 48, seed++), drawable_png(256, 256, seed++)};
  all.push_back({"mixed", ico_file(mixed)});
  all.push_back({"mixed, laid out otherwise", laid_out_otherwise(mixed)});
  // Fields that break the rules, which gathr keeps for bitmaps and derives
  // anew for PNG images.
  Image odd_palette = drawable_bitmap(16, 16, 4, seed++);
  odd_palette.color_count = 0;
  odd_palette.reserved = 7;
  odd_palette.planes = 0;
  Image odd_depth = drawable_bitmap(32, 32, 8, seed++);
  odd_depth.color_count = 255;
  odd_depth.bit_count = 0;
  Image odd_png = drawable_png(48, 48, seed++);
  odd_png.planes = 0;
  odd_png.bit_count = 0;
  all.push_back({"odd fields", laid_out_otherwise({odd_palette, odd_depth, odd_png})});
  return all;
}

class RealReaderTest : public ::testing::Test {
 protected:
  // Returns what the renderer prints for the icon file name in scratch.
  std::string rendered(const Scratch& scratch, const std::string& name) {
    std::vector<std::string> argv;
    std::istringstream command(setting("ICONTOOLS_RENDERER", ""));
    for (std::string word; command >> word;) {
      argv.push_back(word);
    }
    argv.push_back(name);
    const RunResult result = run_command(argv, scratch);
    EXPECT_EQ(result.status, 0) << name;
    return result.out;
  }
};

TEST_F(RealReaderTest, RepackedIconsLookTheSame) {
  if (setting("ICONTOOLS_RENDERER", "").empty()) {
    GTEST_SKIP() << "the real icon reader runs in the Windows suite (ICONTOOLS_RENDERER unset)";
  }
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    scratch.write("original.ico", c.icon);
    scratch.write("icon.ico", c.icon);
    const RunResult extracted = run_program(Program::SPLAYR, {"icon.ico"}, scratch);
    ASSERT_NE(extracted.out.find("\nDone!\n"), std::string::npos) << extracted.out;
    const RunResult packed = run_program(Program::GATHR, {"icon.ico"}, scratch);
    ASSERT_NE(packed.out.find("Icon data sucessfully written.\n"), std::string::npos) << packed.out;
    const std::string before = rendered(scratch, "original.ico");
    const std::string after = rendered(scratch, "icon.ico");
    // Seven sizes, and the loader gave an icon for each.
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 7) << before;
    EXPECT_EQ(before.find("none"), std::string::npos) << before;
    EXPECT_EQ(after, before);
  }
}

}  // namespace
