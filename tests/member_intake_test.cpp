#include "pack/member_intake.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/copy_span.h"
#include "tests/support/ico_builder.h"
#include "tests/support/scratch.h"

namespace {

struct Intake {
  bool opened = false;
  std::string name;
  std::string refusal;
  Bytes entry;  // the 16 entry bytes, image offset included as built
  uint32_t advance = 0;
  std::string printed;
};

// Opens member 0 of a folder holding files and builds its entry.
Intake take(const std::map<std::string, Bytes>& files) {
  Scratch scratch;
  scratch.mkdir("icons");
  for (const auto& [name, contents] : files) {
    scratch.write("icons/" + name, contents);
  }
  Intake intake;
  Member member;
  intake.opened = open_member(scratch.path("icons"), 0, &member);
  intake.name = member.name;
  if (!intake.opened) {
    return intake;
  }
  ICONDIRENTRY entry;
  entry.fill(0xAA);
  uint8_t work_buffer[COPY_CHUNK];
  std::ostringstream out;
  intake.refusal = directory_entry_of(member, 0, &entry, &intake.advance, work_buffer, out);
  intake.entry.assign(entry.begin(), entry.end());
  intake.printed = out.str();
  return intake;
}

TEST(MemberIntake, PngEntryIsDerivedFromTheStream) {
  const struct {
    uint32_t width, height;
    uint8_t width_byte, height_byte;
    bool warned;
  } cases[] = {
      {48, 48, 48, 48, true},   {256, 256, 0, 0, false}, {512, 512, 0, 0, true},
      {300, 300, 44, 44, true}, {256, 16, 0, 16, true},  {1, 255, 1, 255, true},
  };
  for (const auto& c : cases) {
    const Bytes png = png_stream(c.width, c.height, 77);
    const Intake intake = take({{"ICON0.PNG", png}});
    ASSERT_TRUE(intake.opened);
    EXPECT_EQ(intake.refusal, "");
    const Image expected = {c.width_byte, c.height_byte, 0, 0, 1, 32, png};
    EXPECT_EQ(intake.entry.substr(0, 12), entry_bytes(expected, 0).substr(0, 12)) << c.width;
    EXPECT_EQ(intake.advance, png.size());
    EXPECT_EQ(intake.printed, c.warned ? "WARNING: ICON0.PNG is not 256x256 sized!\n" : "");
  }
}

TEST(MemberIntake, IcoEntryIsTakenFromTheMember) {
  const Image image = {32, 24, 16, 3, 2, 4, dib_data(700, 5)};
  const Intake intake = take({{"ICON0.ICO", single_ico(image)}});
  EXPECT_EQ(intake.refusal, "");
  EXPECT_EQ(intake.entry, entry_bytes(image, 22));
  EXPECT_EQ(intake.advance, 700u);
  EXPECT_EQ(intake.printed, "");
}

TEST(MemberIntake, IcoEntryWithAnotherOffsetIsAccepted) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(100, 6)};
  Bytes member = single_ico(image);
  member.replace(18, 4, le(1078, 4));
  const Intake intake = take({{"ICON0.ICO", member}});
  EXPECT_EQ(intake.refusal, "");
  EXPECT_EQ(intake.entry, entry_bytes(image, 1078));
  EXPECT_EQ(intake.advance, 100u);
}

TEST(MemberIntake, Refusals) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(100, 6)};
  Bytes other_ihdr = png_stream(16, 16);
  other_ihdr[11] = 14;
  const struct {
    const char* what;
    const char* name;
    Bytes contents;
    const char* refusal;
  } cases[] = {
      {"empty PNG", "ICON0.PNG", "", "ICON0.PNG is way too small!\n"},
      {"15-byte PNG", "ICON0.PNG", png_stream(1, 1).substr(0, 15), "ICON0.PNG is way too small!\n"},
      {"20-byte PNG", "ICON0.PNG", png_stream(1, 1).substr(0, 20), "ICON0.PNG is way too small!\n"},
      {"23-byte PNG", "ICON0.PNG", png_stream(1, 1).substr(0, 23), "ICON0.PNG is way too small!\n"},
      {"bitmap as PNG", "ICON0.PNG", dib_data(100, 1), "ICON0.PNG is not a PNG file!\n"},
      {"first chunk not IHDR", "ICON0.PNG", other_ihdr, "ICON0.PNG is not a PNG file!\n"},
      {"empty ICO", "ICON0.ICO", "", "ICON0.ICO is way too small!\n"},
      {"5-byte ICO", "ICON0.ICO", single_ico(image).substr(0, 5), "ICON0.ICO is way too small!\n"},
      {"header-only ICO", "ICON0.ICO", single_ico(image).substr(0, 6),
       "ICON0.ICO is way too small!\n"},
      {"21-byte ICO", "ICON0.ICO", single_ico(image).substr(0, 21),
       "ICON0.ICO is way too small!\n"},
      {"two images", "ICON0.ICO", ico_file({image, image}),
       "ICON0.ICO is not vaild single ICO file!\n"},
      {"cursor", "ICON0.ICO", Bytes("\0\0\2\0\1\0", 6) + single_ico(image).substr(6),
       "ICON0.ICO is not vaild single ICO file!\n"},
      {"PNG named ICO", "ICON0.ICO", png_stream(16, 16),
       "ICON0.ICO is not vaild single ICO file!\n"},
      {"data shorter than declared", "ICON0.ICO", single_ico(image).substr(0, 121),
       "ICON0.ICO is not vaild single ICO file!\n"},
      {"data longer than declared", "ICON0.ICO", single_ico(image) + "x",
       "ICON0.ICO is not vaild single ICO file!\n"},
  };
  for (const auto& c : cases) {
    const Intake intake = take({{c.name, c.contents}});
    EXPECT_TRUE(intake.opened) << c.what;
    EXPECT_EQ(intake.refusal, c.refusal) << c.what;
  }
}

TEST(MemberIntake, IcoWinsOverPng) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(100, 6)};
  const Intake intake = take({{"ICON0.ICO", single_ico(image)}, {"ICON0.PNG", png_stream(8, 8)}});
  EXPECT_EQ(intake.name, "ICON0.ICO");
  EXPECT_EQ(intake.entry, entry_bytes(image, 22));
}

TEST(MemberIntake, MissingMemberLeavesThePngName) {
  for (const auto& files : std::vector<std::map<std::string, Bytes>>{
           {}, {{"ICON1.PNG", png_stream(8, 8)}}, {{"icon0.png", png_stream(8, 8)}}}) {
    const Intake intake = take(files);
    EXPECT_FALSE(intake.opened);
    EXPECT_EQ(intake.name, "ICON0.PNG");
  }
}

TEST(MemberIntake, FolderNamedLikeAMemberIsNoMember) {
  Scratch scratch;
  scratch.mkdir("icons/ICON0.ICO");
  scratch.write("icons/ICON0.PNG", png_stream(8, 8));
  Member member;
  ASSERT_TRUE(open_member(scratch.path("icons"), 0, &member));
  EXPECT_EQ(member.kind, MemberKind::PNG);
  scratch.mkdir("icons/ICON1.PNG");
  EXPECT_FALSE(open_member(scratch.path("icons"), 1, &member));
}

TEST(MemberIntake, DataSpanIsTheImageBytes) {
  Scratch scratch;
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(700, 5)};
  const Bytes png = png_stream(256, 256, 900);
  scratch.write("icons/ICON0.ICO", single_ico(image));
  scratch.write("icons/ICON1.PNG", png);
  for (uint32_t n : {0u, 1u}) {
    Member member;
    ASSERT_TRUE(open_member(scratch.path("icons"), n, &member));
    uint32_t count = 0;
    ASSERT_TRUE(data_span_of(member, &count));
    File copy = File::create_output(scratch.path("copy"));
    uint8_t work_buffer[COPY_CHUNK];
    EXPECT_EQ(copy_span(member.file, copy, count, work_buffer), CopyOutcome::OK);
    ASSERT_TRUE(copy.close());
    EXPECT_EQ(read_file(scratch.path("copy")), n == 0 ? image.data : png);
  }
}

TEST(MemberIntake, DataSpanOfAnIcoTooShortToDeclareALength) {
  Scratch scratch;
  scratch.write("icons/ICON0.ICO", Bytes("\0\0\1\0\1\0\x10\x10\0\0\1\0 \0\x64\0", 16));
  Member member;
  ASSERT_TRUE(open_member(scratch.path("icons"), 0, &member));
  uint32_t count = 99;
  EXPECT_FALSE(data_span_of(member, &count));
}

}  // namespace
