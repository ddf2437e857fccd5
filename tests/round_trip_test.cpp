// splayr, then gathr on the folder it wrote: the icon comes back.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/ico_builder.h"
#include "tests/support/ico_reader.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

// Extracts icon as icons.ico in a fresh folder, packs it again and returns
// the packed icon.
Bytes round_trip(const Bytes& icon) {
  Scratch scratch;
  scratch.write("icons.ico", icon);
  const RunResult extracted = run_program(Program::SPLAYR, {"icons.ico"}, scratch);
  const std::string report = after_banner(extracted.out, title_of(Program::SPLAYR));
  EXPECT_EQ(report.substr(report.size() - 7), "\nDone!\n");
  // The packed icon must come from the folder alone.
  std::remove(scratch.path("icons.ico").c_str());
  const RunResult packed = run_program(Program::GATHR, {"icons.ico"}, scratch);
  const std::string packed_report = after_banner(packed.out, title_of(Program::GATHR));
  EXPECT_EQ(packed_report.substr(packed_report.size() - 31), "Icon data sucessfully written.\n");
  return read_file(scratch.path("icons.ico"));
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

}  // namespace
