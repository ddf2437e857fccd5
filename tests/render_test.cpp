// What users care about: that Windows shows an icon the same after a round
// trip. The system's own icon loader (RENDER.EXE, run through 64-bit Wine:
// the command the Windows suite puts in ICONTOOLS_RENDERER) draws the
// original icon and
// the one splayr and gathr gave back, at every standard size on two
// backgrounds; the pixels must be the same. Byte comparisons cannot say this
// of icons laid out otherwise than gathr lays them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/drawable_images.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/tools.h"

namespace {

struct Case {
  std::string name;
  Bytes icon;
  bool laid_out_as_gathr_lays_out = true;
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
  all.push_back({"mixed, laid out otherwise", laid_out_otherwise(mixed), false});
  // Images of one size at several depths, which readers choose among by
  // the entries' bit counts.
  all.push_back(
      {"256x256 at 4, 8 and 32 bits",
       ico_file({drawable_png(256, 256, seed, 4), drawable_png(256, 256, seed + 1, 8),
                 drawable_png(256, 256, seed + 2), drawable_bitmap(256, 256, 32, seed + 3)})});
  seed += 4;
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
  all.push_back({"odd fields", laid_out_otherwise({odd_palette, odd_depth, odd_png}), false});
  return all;
}

// Writes original as original.ico in scratch, and icon as icon.ico, which it
// gives a round trip through splayr and gathr; returns whether both said
// they succeeded.
bool round_trip(const Scratch& scratch, const Bytes& original, const Bytes& icon) {
  scratch.write("original.ico", original);
  scratch.write("icon.ico", icon);
  const RunResult extracted = run_program(Program::SPLAYR, {"icon.ico"}, scratch);
  EXPECT_NE(extracted.out.find("\nDone!\n"), std::string::npos) << extracted.out;
  const RunResult packed = run_program(Program::GATHR, {"icon.ico"}, scratch);
  EXPECT_NE(packed.out.find("Icon data sucessfully written.\n"), std::string::npos) << packed.out;
  return extracted.out.find("\nDone!\n") != std::string::npos &&
         packed.out.find("Icon data sucessfully written.\n") != std::string::npos;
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
    if (!round_trip(scratch, c.icon, c.icon)) {
      continue;
    }
    const std::string before = rendered(scratch, "original.ico");
    const std::string after = rendered(scratch, "icon.ico");
    // Seven sizes, and the loader gave an icon for each.
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 7) << before;
    EXPECT_EQ(before.find("none"), std::string::npos) << before;
    EXPECT_EQ(after, before);
  }
}

}  // namespace

// Desktops on Linux draw icons through gdk-pixbuf. Its ICO loader draws
// differently when bytes follow the last image (bytes that are no part of
// any image, and that gathr's layout drops): the original is compared cut
// after its last image. It also picks the image it draws by what it has read
// of the file when it looks, so an icon laid out otherwise than gathr lays
// icons out may be drawn from another image: those cases are left to the
// Windows loader above. It draws no PNG-stored image ("Compressed icons are
// not supported" in gdk-pixbuf 2.42): an icon of PNG images alone is drawn
// as nothing, before and after.
class DesktopReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform_under_test() != Platform::NATIVE) {
      GTEST_SKIP() << "the icon gathr writes is the same on every system: drawn once, natively";
    }
    if (!have_tool("gdk-pixbuf-thumbnailer") || !have_tool("convert", "ImageMagick")) {
      GTEST_SKIP() << "needs gdk-pixbuf-thumbnailer (Debian package libgdk-pixbuf2.0-bin) and "
                      "ImageMagick's convert";
    }
  }

  // Returns the pixels gdk-pixbuf draws of the icon file name in scratch at
  // size, as raw RGBA, or "" where it draws nothing.
  static std::string drawn(const Scratch& scratch, const std::string& name, int size) {
    const std::string png = scratch.side() + "/" + name + "-" + std::to_string(size) + ".png";
    std::string out;
    if (shell("gdk-pixbuf-thumbnailer -s " + std::to_string(size) + " " +
                  quoted(scratch.path(name)) + " " + quoted(png) + " 2>/dev/null",
              &out) != 0) {
      return "";
    }
    shell("convert " + quoted(png) + " -depth 8 rgba:- 2>/dev/null", &out);
    return out;
  }
};

// Returns icon cut after the end of its last image.
Bytes cut_after_last_image(const Bytes& icon) {
  const auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(icon[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(icon[at + 1])) << 8;
  };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t end = 6 + 16 * u16(4);
  for (size_t i = 0; i < u16(4); ++i) {
    end = std::max<size_t>(end, u32(6 + 16 * i + 12) + u32(6 + 16 * i + 8));
  }
  return icon.substr(0, std::min(end, icon.size()));
}

TEST_F(DesktopReaderTest, RepackedIconsLookTheSame) {
  for (const Case& c : cases()) {
    if (!c.laid_out_as_gathr_lays_out) {
      continue;
    }
    SCOPED_TRACE(c.name);
    Scratch scratch;
    if (!round_trip(scratch, cut_after_last_image(c.icon), c.icon)) {
      continue;
    }
    const bool pngs_alone = c.name == "pillow.ico" || c.name == "png";
    for (const int size : {16, 48, 128, 256}) {
      const std::string before = drawn(scratch, "original.ico", size);
      EXPECT_EQ(before.empty(), pngs_alone) << "drawn at " << size;
      EXPECT_TRUE(drawn(scratch, "icon.ico", size) == before) << "drawn at " << size;
    }
  }
}

TEST_F(DesktopReaderTest, OneByteOfAnImageChangedIsSeen) {
  // The comparison above can fail: a repacked icon with one byte of its
  // image changed is drawn otherwise.
  Scratch scratch;
  const Bytes icon = ico_file({drawable_bitmap(32, 32, 32, 7)});
  scratch.write("icon.ico", icon);
  // The blue of the pixel at 16, 0 (an opaque one): after the icon's 22
  // bytes of header, the bitmap's 40, and 16 pixels of 4 bytes.
  Bytes changed = icon;
  changed[22 + 40 + 16 * 4] = static_cast<char>(changed[22 + 40 + 16 * 4] ^ 0x5A);
  scratch.write("changed.ico", changed);
  const std::string before = drawn(scratch, "icon.ico", 48);
  EXPECT_FALSE(before.empty());
  EXPECT_FALSE(drawn(scratch, "changed.ico", 48) == before);
}

// Qt's ICO plugin draws icons in every Qt and KDE program: qt_icon_pixels
// (built where Qt 5 is installed) prints each image it reads in order, the
// image a plain load gives and what QIcon draws at seven sizes, as digests
// of their pixels.
class QtReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform_under_test() != Platform::NATIVE) {
      GTEST_SKIP() << "the icon gathr writes is the same on every system: drawn once, natively";
    }
    if (std::string(QT_ICON_PIXELS_PATH).empty()) {
      if (std::getenv("ICONTOOLS_REQUIRE_TOOLS") != nullptr) {
        FAIL() << "Qt's reader is required here, but Qt 5 was not found when configuring";
      }
      GTEST_SKIP() << "needs Qt 5 when configuring (Debian package qtbase5-dev)";
    }
  }

  // Returns what Qt draws of the icon file name in scratch.
  static std::string drawn(const Scratch& scratch, const std::string& name) {
    std::string out;
    EXPECT_EQ(shell(quoted(QT_ICON_PIXELS_PATH) + " " + quoted(scratch.path(name)) + " 2>/dev/null",
                    &out),
              0)
        << name;
    return out;
  }
};

TEST_F(QtReaderTest, RepackedIconsLookTheSame) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    if (!round_trip(scratch, c.icon, c.icon)) {
      continue;
    }
    const std::string before = drawn(scratch, "original.ico");
    // Every image, the default and seven sizes, each drawn (QIcon draws
    // nothing of an icon whose bitmaps say they have no planes).
    const std::string read = before.substr(0, before.find("icon 16 "));
    EXPECT_EQ((c.name == "odd fields" ? read : before).find("none"), std::string::npos) << before;
    EXPECT_EQ(before.find("no next"), std::string::npos) << before;
    EXPECT_EQ(drawn(scratch, "icon.ico"), before);
  }
}

TEST_F(QtReaderTest, OneByteOfAnImageChangedIsSeen) {
  // The comparison above can fail: an icon with one byte of a bitmap's
  // pixels changed (as in the test of gdk-pixbuf above) is drawn otherwise.
  Scratch scratch;
  const Bytes icon = ico_file({drawable_bitmap(32, 32, 32, 7)});
  Bytes changed = icon;
  changed[22 + 40 + 16 * 4] = static_cast<char>(changed[22 + 40 + 16 * 4] ^ 0x5A);
  scratch.write("icon.ico", icon);
  scratch.write("changed.ico", changed);
  const std::string before = drawn(scratch, "icon.ico");
  EXPECT_EQ(before.find("none"), std::string::npos) << before;
  EXPECT_NE(drawn(scratch, "changed.ico"), before);
}
