// gathr at the limits of the format, on the in-memory host's sparse files:
// whether an image ends past what 32-bit offsets reach can depend on how
// many entries the directory holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hosts/memory/memory_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

// Packs icons/ICON0.PNG of length first and count - 1 small members after
// it; returns what gathr printed after the banner.
std::string pack(uint64_t first, int count, MemoryHost& host) {
  const Bytes head = png_stream(256, 256, 0);
  host.write_file("icons.ico", "old");
  host.write_sparse_file("icons/ICON0.PNG", head, first);
  for (int i = 1; i < count; ++i) {
    host.write_file("icons/ICON" + std::to_string(i) + ".PNG", png_stream(256, 256, 10));
  }
  return after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                      title_of(Program::GATHR));
}

TEST(PackLimits, AnImageEndingPastThirtyTwoBitsIsRefusedWhateverTheCountDecides) {
  const struct {
    uint64_t first;  // the length of ICON0.PNG
    int count;
    const char* report;
  } cases[] = {
      // Too long for any count.
      {uint64_t{1} << 32, 1, "1 files found.\nIcon data too large for an ICO file.\n"},
      {(uint64_t{1} << 32) - 10, 1, "1 files found.\nIcon data too large for an ICO file.\n"},
      // Its end is 4 GiB - 31 from the end of the directory: with one entry
      // (22 bytes of header and directory) it would fit, with three (54) not.
      {(uint64_t{1} << 32) - 31, 3, "3 files found.\nIcon data too large for an ICO file.\n"},
      {(uint64_t{1} << 32) - 31, 2000, "2000 files found.\nIcon data too large for an ICO file.\n"},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    EXPECT_EQ(pack(c.first, c.count, host), c.report) << c.first << ", " << c.count;
    EXPECT_EQ(host.read_file("icons.ico"), "old");
    EXPECT_EQ(host.open_files(), 0u);
  }
}

TEST(PackLimits, TheCountDecidesForTheFirstImageThatNoLongerFits) {
  // ICON0 fits with any count; ICON1 ends at the last byte 32-bit offsets
  // reach with 2 entries (38 bytes before the images), so with 3 it is past
  // the limit, and the refusal comes at ICON1, after its warning.
  const Bytes first = png_stream(256, 256, 10);
  const uint64_t second = UINT32_MAX - 38 - first.size();
  MemoryHost host;
  host.write_file("icons.ico", "old");
  host.write_file("icons/ICON0.PNG", first);
  host.write_sparse_file("icons/ICON1.PNG", png_stream(48, 48, 0), second);
  host.write_file("icons/ICON2.PNG", png_stream(256, 256, 10));
  EXPECT_EQ(after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                         title_of(Program::GATHR)),
            "3 files found.\n"
            "WARNING: ICON1.PNG is not 256x256 sized!\n"
            "Icon data too large for an ICO file.\n");
  EXPECT_EQ(host.read_file("icons.ico"), "old");
}

TEST(PackLimits, TheLargestMemberThatFitsIsPackedWhole) {
  // A single-image icon of 4 GiB - 1 bytes: its image (4 GiB - 23 bytes)
  // at offset 22 ends at the last byte 32-bit offsets reach, and the icon
  // it makes is 4 GiB - 1 bytes long, all but its first bytes zeros kept as
  // holes.
  const Image image = {0, 0, 0, 0, 1, 32, dib_data(40, 7)};
  const uint64_t member_length = UINT32_MAX;
  Bytes head = single_ico(image).substr(0, 22 + 40);
  const uint32_t image_bytes = static_cast<uint32_t>(member_length - 22);
  for (int i = 0; i < 4; ++i) {
    head[6 + 8 + i] = static_cast<char>(image_bytes >> (8 * i));
  }
  MemoryHost host;
  host.set_zeros_kept_as_holes(true);
  host.write_file("icons.ico", "old");
  host.write_sparse_file("icons/ICON0.ICO", head, member_length);
  EXPECT_EQ(after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                         title_of(Program::GATHR)),
            "1 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
  EXPECT_EQ(host.length_of("icons.ico"), member_length);
  std::string_view packed;
  ASSERT_TRUE(host.file_at("icons.ico", &packed));
  EXPECT_EQ(packed.substr(0, head.size()), head.substr(0, head.size()))
      << "the icon's header, entry and image do not start as the member's";
}

}  // namespace
