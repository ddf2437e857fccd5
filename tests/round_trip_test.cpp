// splayr, then gathr on the folder it wrote: the icon comes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/ico_reader.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

// Extracts icon as name (icons.ico unless given) in a fresh folder, packs
// it again and returns the packed icon.
Bytes round_trip(const Bytes& icon, const std::string& name = "icons.ico") {
  Scratch scratch;
  scratch.write(name, icon);
  const RunResult extracted = run_program(Program::SPLAYR, {name}, scratch);
  const std::string report = after_banner(extracted.out, title_of(Program::SPLAYR));
  EXPECT_EQ(report.substr(report.size() - 7), "\nDone!\n");
  // The packed icon must come from the folder alone.
  std::remove(scratch.path(name).c_str());
  const RunResult packed = run_program(Program::GATHR, {name}, scratch);
  const std::string packed_report = after_banner(packed.out, title_of(Program::GATHR));
  EXPECT_EQ(packed_report.substr(packed_report.size() - 31), "Icon data sucessfully written.\n");
  return read_file(scratch.path(name));
}

TEST(RoundTrip, BackToBackIconComesBackByteForByte) {
  const Bytes icon = ico_file({
      {20, 20, 0, 7, 2, 300, dib_data(1, 4)},  // odd fields travel unchanged
      {16, 16, 16, 0, 1, 4, dib_data(296, 1)},
      {0, 0, 0, 0, 1, 32, png_stream(256, 256, 3000)},
      {32, 32, 2, 0, 1, 1, dib_data(304, 2)},
      {48, 48, 0, 0, 1, 32, png_stream(48, 48, 100)},
      {0, 0, 0, 0, 0, 32, dib_data(5000, 3)},  // planes 0 and a 256x256 DIB
  });
  EXPECT_TRUE(same_bytes(round_trip(icon), icon));
}

TEST(RoundTrip, TheReadmesSampleComesBackByteForByte) {
  const Bytes sample = read_file(std::string(TEST_DATA_DIR) + "/sample.ico");
  ASSERT_GT(sample.size(), 1000u);
  EXPECT_TRUE(same_bytes(round_trip(sample), sample));
}

TEST(RoundTrip, PngEntriesSayTheDepthOfTheirStreams) {
  // Images of one size at several depths, as readers choose among them: a
  // PNG entry that says its stream's bits a pixel comes back as it was.
  std::vector<Image> images;
  const struct {
    char depth, colour_type;
  } headers[] = {{4, 3}, {8, 3}, {8, 6}, {16, 6}, {8, 2}, {8, 4}, {1, 0}};
  for (const auto& header : headers) {
    Bytes png = png_stream(256, 256, 200);
    png[24] = header.depth;
    png[25] = header.colour_type;
    images.push_back(as_png_entry({0, 0, 0, 0, 1, 0, png}));
  }
  images.push_back({0, 0, 0, 0, 1, 32, dib_data(5000, 3)});
  const std::vector<uint16_t> bit_counts = {4, 8, 32, 64, 24, 16, 1, 32};
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].bit_count, bit_counts[i]) << i;
  }
  const Bytes icon = ico_file(images);
  EXPECT_TRUE(same_bytes(round_trip(icon), icon));
}

TEST(RoundTrip, AZeroLengthBitmapComesBackFromItsTwentyTwoByteMember) {
  // splayr writes a bitmap image of no bytes (its offset at the bitmap
  // after it) as a single-image icon of its header and entry alone, 22
  // bytes, which gathr takes back.
  const Image empty = {16, 16, 0, 0, 1, 32, Bytes()};
  const Bytes icon = ico_file({empty, DIB16, PNG48});
  EXPECT_TRUE(same_bytes(round_trip(icon), icon));
}

TEST(RoundTrip, OtherLayoutsComeBackImageForImage) {
  // A PNG entry that does not say what the stream says, and filler between
  // the directory and the images.
  const Image png = {48, 48, 16, 0, 0, 8, png_stream(32, 32, 50)};
  const Image dib = {16, 16, 0, 0, 1, 32, dib_data(1000, 5)};
  const Bytes icon = le(0, 2) + le(1, 2) + le(2, 2) + entry_bytes(png, 100) +
                     entry_bytes(dib, 100 + 83) + Bytes(100 - 38, '\0') + png.data + dib.data;
  const Bytes packed = round_trip(icon);
  EXPECT_NE(packed, icon);
  EXPECT_TRUE(same_images(packed, icon));
  EXPECT_TRUE(same_bytes(packed, ico_file({{32, 32, 0, 0, 1, 32, png.data}, dib})));
}

TEST(RoundTrip, NamesOutsideAnyAnsiCodePage) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS names are 8.3 in one code page";
  }
  if (windows_build() && setting("ICONTOOLS_WINE_NAMES", "") == "ascii") {
    GTEST_SKIP() << "Wine names Linux files in the locale's character set, and no UTF-8 locale "
                    "is here";
  }
  // Greek, Cyrillic and Chinese: no single Windows ANSI code page holds all.
  const std::string name =
      "\xce\xb5\xce\xb9\xce\xba\xcf\x8c\xce\xbd\xce\xb1-"
      "\xd0\xb8\xd0\xba\xd0\xbe\xd0\xbd\xd0\xba\xd0\xb0-"
      "\xe5\x9b\xbe\xe6\xa0\x87";
  const Bytes icon = ico_file(
      {{16, 16, 16, 0, 1, 4, dib_data(296, 1)}, {0, 0, 0, 0, 1, 32, png_stream(256, 256, 300)}});
  Scratch scratch;
  scratch.write(name + ".ico", icon);
  const RunResult extracted = run_program(Program::SPLAYR, {name + ".ico"}, scratch);
  EXPECT_EQ(after_banner(extracted.out, title_of(Program::SPLAYR)),
            "This file contains 2 icons.\n"
            "Extracting 0 16x16 16color 4bpp 296 bytes DIB\n"
            "Extracting 1 256x256 hicolor 32bpp 333 bytes PNG\n"
            "\nDone!\n");
  EXPECT_EQ(read_file(scratch.path(name + "/ICON1.PNG")), png_stream(256, 256, 300));
  std::remove(scratch.path(name + ".ico").c_str());
  const RunResult packed = run_program(Program::GATHR, {name + ".ico"}, scratch);
  EXPECT_EQ(after_banner(packed.out, title_of(Program::GATHR)),
            "2 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
  EXPECT_TRUE(same_bytes(read_file(scratch.path(name + ".ico")), icon));
  // Messages name it as it is: UTF-8, the bytes it came in.
  const RunResult missing = run_program(Program::GATHR, {name + "-2.ico"}, scratch);
  EXPECT_EQ(after_banner(missing.out, title_of(Program::GATHR)),
            "Can't open directory " + name + "-2\n");
}

TEST(RoundTrip, LongNamesWithSpaces) {
  if (dos_build() && !dos_long_names()) {
    GTEST_SKIP() << "DOS without long-name services takes 8.3 names alone";
  }
  const Bytes icon = ico_file(
      {{16, 16, 16, 0, 1, 4, dib_data(296, 1)}, {0, 0, 0, 0, 1, 32, png_stream(256, 256, 300)}});
  EXPECT_TRUE(same_bytes(round_trip(icon, "An icon of the long-name kind.ico"), icon));
}

TEST(RoundTrip, MembersPastIcon9999) {
  if (dos_build() && !dos_long_names()) {
    GTEST_SKIP() << "DOS short names end at ICON9999: 8 characters before the dot";
  }
  if (windows_build()) {
    GTEST_SKIP() << "Wine looks every name up case-insensitively through the whole folder: "
                    "10,000 members take it most of an hour";
  }
  // A few hundred past the names that fit 8.3.
  std::vector<Image> images;
  for (int i = 0; i < 10300; ++i) {
    images.push_back({1, 1, 0, 0, 1, 32, png_stream(1, 1, i % 5)});
  }
  const Bytes icon = ico_file(images);
  Scratch scratch;
  if (dos_build()) {
    // DOSBox-X creates files ever slower as a folder fills (splayr takes 50 s
    // for 2,000 members, and most of an hour for 10,000): the folder is
    // written here as splayr writes it, and gathr alone runs under DOS. The
    // names are new: no need to look for them whatever their case.
    scratch.mkdir("icons");
    for (size_t i = 0; i < images.size(); ++i) {
      std::ofstream(scratch.dir() + "/icons/ICON" + std::to_string(i) + ".PNG", std::ios::binary)
          << images[i].data;
    }
  } else {
    scratch.write("icons.ico", icon);
    const RunResult extracted = run_program(Program::SPLAYR, {"icons.ico"}, scratch);
    const std::string report = after_banner(extracted.out, title_of(Program::SPLAYR));
    EXPECT_EQ(report.substr(report.size() - 7), "\nDone!\n");
    EXPECT_TRUE(same_bytes(read_file(scratch.path("icons/ICON10299.PNG")), images.back().data));
    std::remove(scratch.path("icons.ico").c_str());
  }
  const RunResult packed = run_program(Program::GATHR, {"icons.ico"}, scratch);
  const std::string report = after_banner(packed.out, title_of(Program::GATHR));
  EXPECT_EQ(report.substr(0, 18), "10300 files found.");
  EXPECT_EQ(report.substr(report.size() - 31), "Icon data sucessfully written.\n");
  EXPECT_TRUE(same_bytes(read_file(scratch.path("icons.ico")), icon));
}

}  // namespace
