// Icons written by common tools: every image comes out whole and readable,
// and packs back into the same icon.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/ico_builder.h"
#include "tests/support/ico_reader.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/tools.h"

namespace {

struct RealIcon {
  const char* file;
  int images;
};

// Their images lie back to back after the directory, but none comes back
// byte for byte: ImageMagick and icotool say 32 bits of a palette and of an
// RGB PNG, and Pillow no planes of each of its PNG images, where gathr says
// what the stream says.
const RealIcon REAL_ICONS[] = {
    {"magick.ico", 4},
    {"icotool.ico", 3},
    {"pillow.ico", 4},
};

void PrintTo(const RealIcon& real, std::ostream* out) {
  *out << real.file;
}

// Returns identify's one line per image of path: its width and height.
std::string sizes_of(const std::string& path) {
  std::string out;
  EXPECT_EQ(shell("identify -format '%w %h\\n' " + quoted(path), &out), 0) << path;
  return out;
}

class RealIconTest : public ::testing::TestWithParam<RealIcon> {};

TEST_P(RealIconTest, ExtractsEveryImageAndPacksItBack) {
  const RealIcon& real = GetParam();
  const Bytes original = read_file(std::string(TEST_DATA_DIR) + "/" + real.file);
  const std::vector<StoredImage> images = read_icon(original);
  ASSERT_EQ(images.size(), static_cast<size_t>(real.images));

  Scratch scratch;
  scratch.write("icon.ico", original);
  const RunResult extracted = run_program(Program::SPLAYR, {"icon.ico"}, scratch);
  const std::string report = after_banner(extracted.out, title_of(Program::SPLAYR));
  EXPECT_EQ(report.substr(0, 19), "This file contains ");
  EXPECT_EQ(report.substr(report.size() - 7), "\nDone!\n");

  for (size_t i = 0; i < images.size(); ++i) {
    const std::string name = "icon/ICON" + std::to_string(i) + (images[i].png() ? ".PNG" : ".ICO");
    const Bytes member = read_file(scratch.path(name));
    if (images[i].png()) {
      EXPECT_TRUE(same_bytes(member, images[i].data)) << name;
    } else {
      EXPECT_TRUE(same_bytes(member.substr(22), images[i].data)) << name;
      EXPECT_EQ(member.substr(6, 12), images[i].entry.substr(0, 12)) << name;
    }
  }

  // The packed icon must come from the folder alone.
  std::remove(scratch.path("icon.ico").c_str());
  const RunResult packed = run_program(Program::GATHR, {"icon.ico"}, scratch);
  const std::string packed_report = after_banner(packed.out, title_of(Program::GATHR));
  EXPECT_EQ(packed_report.substr(packed_report.size() - 31), "Icon data sucessfully written.\n");
  const Bytes repacked = read_file(scratch.path("icon.ico"));
  // Whatever the platform, the packed icon is exactly the original's images
  // back to back, PNG entries as derived from their streams.
  std::vector<Image> expected;
  for (const StoredImage& stored : images) {
    Image image = {static_cast<uint8_t>(stored.entry[0]),
                   static_cast<uint8_t>(stored.entry[1]),
                   static_cast<uint8_t>(stored.entry[2]),
                   static_cast<uint8_t>(stored.entry[3]),
                   static_cast<uint16_t>(static_cast<uint8_t>(stored.entry[4]) |
                                         static_cast<uint8_t>(stored.entry[5]) << 8),
                   static_cast<uint16_t>(static_cast<uint8_t>(stored.entry[6]) |
                                         static_cast<uint8_t>(stored.entry[7]) << 8),
                   stored.data};
    expected.push_back(stored.png() ? as_png_entry(image) : image);
  }
  EXPECT_TRUE(same_bytes(repacked, ico_file(expected)));
  EXPECT_TRUE(same_images(repacked, original));
}

TEST_P(RealIconTest, ImagesAreReadableByOtherTools) {
  const RealIcon& real = GetParam();
  if (!have_tool("pngcheck") || !have_tool("identify", "ImageMagick")) {
    GTEST_SKIP() << "needs pngcheck and ImageMagick's identify";
  }
  const std::string original = std::string(TEST_DATA_DIR) + "/" + real.file;
  Scratch scratch;
  scratch.write("icon.ico", read_file(original));
  run_program(Program::SPLAYR, {"icon.ico"}, scratch);

  std::string all_sizes;
  for (int i = 0; i < real.images; ++i) {
    const std::string base = scratch.path("icon/ICON" + std::to_string(i));
    std::string out;
    if (mode_of(base + ".PNG") >= 0) {
      EXPECT_EQ(shell("pngcheck -q " + quoted(base + ".PNG"), &out), 0) << out;
      all_sizes += sizes_of(base + ".PNG");
    } else {
      all_sizes += sizes_of(base + ".ICO");
    }
  }
  // Each member holds one image, of the size the original's image has.
  EXPECT_EQ(all_sizes, sizes_of(original));

  std::remove(scratch.path("icon.ico").c_str());
  run_program(Program::GATHR, {"icon.ico"}, scratch);
  EXPECT_EQ(sizes_of(scratch.path("icon.ico")), sizes_of(original));
}

INSTANTIATE_TEST_SUITE_P(Tools, RealIconTest, ::testing::ValuesIn(REAL_ICONS),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
