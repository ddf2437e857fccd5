/*
 * Checks how gathr finds, opens and judges the members ICON<n>.ICO and ICON<n>.PNG, on an
 * in-memory host where links, unreadable files and failures can be staged. Folder holds "icons"
 * open and lends its buffers; count_and_open first counts the members, because open_member works
 * from the names the count found. take_from then has directory_entry_of build the 16 entry bytes
 * and copies the results into an Intake, which the tests compare with what ico_builder makes. The
 * tests of data_span_of instead copy the image bytes out, and two tests run gathr whole, through
 * run_in_memory.
 */
#include "pack/member_intake.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/copy_span.h"
#include "hosts/memory/memory_host.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

const Image DIB16_IMAGE = {16, 16, 16, 0, 1, 4, dib_data(296, 1)};

// What came of taking member 0, held as copies so that it outlives the Folder and Member it came
// from. Where opened is false only name is filled in as well; the rest keeps its defaults.
struct Intake {
  bool opened = false;
  std::string name;
  std::string refusal;  // the refusal as printed
  Bytes entry;          // the 16 entry bytes, image offset included as built
  // The length of the image data alone: 700 for an ICO member of 722 bytes, whose first 22 are
  // header and entry, but the whole file for a PNG.
  uint32_t advance = 0;
  std::string printed;  // the warning, if any
};

// A folder "icons" on an in-memory host, and what member intake needs.
struct Folder {
  // The order of these members matters, as they are built from the top down: members is given the
  // host and names, and its initializer calls open(), which fills folder. Moved above any of them,
  // it would use an object not yet built. The host, built first, is also destroyed last.
  MemoryHost host;
  OpenFolder folder{host, NO_FOLDER};
  MemberNames names;
  MemberFolder members{host, open(host), names};
  uint8_t buffer[4096];
  uint8_t work_buffer[COPY_CHUNK];

  // Writes the files after "icons" is already open, so a count sees them only because it looks at
  // the folder when it is called. A name may hold a slash: "ICON1.PNG/x" makes ICON1.PNG a folder,
  // which the tests of the count rely on.
  explicit Folder(const std::map<std::string, Bytes>& files) {
    for (const auto& [name, contents] : files) {
      host.write_file("icons/" + name, contents);
    }
  }

 private:
  // Makes the folder "icons" and holds it open.
  HostFolder open(MemoryHost& in) {
    // Called while members is being initialized, so it may touch only what is declared above
    // members. The folder must exist before it can be opened; its id stays good while the field
    // folder holds it open.
    in.make_directory_tree("icons");
    folder.reset(in.open_folder("icons"));
    return folder.id();
  }
};

// Returns what out printed.
template <typename Print>
std::string printed(MemoryHost& host, Print print) {
  // Begins the output afresh: take_from prints twice on one host, first the warning and then the
  // refusal, and a PNG that is warned about must still show an empty refusal.
  host.start_run();
  {
    // The inner block destroys the Console before the output is read, so that text it may still
    // hold is not missed.
    Console out(host);
    print(out);
  }
  return std::string(host.standard_output());
}

// Counts the members of folder, then opens member n as a run does.
MemberOpening count_and_open(Folder& folder, uint32_t n, Member* member) {
  // The count must come first, since open_member goes by the names found here. An index past the
  // count is MISSING, even if something that is no member bears the name.
  folder.members.count(MEMBER_INDICES);
  return folder.members.open_member(n, member);
}

// Opens member 0 of folder and builds its entry.
Intake take_from(Folder& folder) {
  Intake intake;
  Member member(folder.host);
  intake.opened = count_and_open(folder, 0, &member) == MemberOpening::OPENED;
  // Copied before the early return, as the name is also checked for a member that was not there.
  intake.name = member.name.c_str();
  if (!intake.opened) {
    return intake;
  }
  ICONDIRENTRY entry;
  // A byte that directory_entry_of failed to set would stay 0xAA and show in the comparison; left
  // at zero, it could pass for a correct reserved byte or a side of 256.
  entry.fill(0xAA);
  Reader reader(member.file, folder.buffer, sizeof folder.buffer);
  bool warned = false;
  const Refusal refusal =
      directory_entry_of(member, reader, &entry, &intake.advance, folder.work_buffer, &warned);
  // The warning is only noted in warned while the entry is built, and printed here afterwards. It
  // is no refusal: a 48x48 PNG gives both a warning and a usable entry.
  intake.printed = printed(folder.host, [&](Console& out) {
    if (warned) {
      print_warning(member.name, out);
    }
  });
  // Called for an accepted member too, for which it prints nothing; an empty text is therefore how
  // the tests recognize acceptance.
  intake.refusal =
      printed(folder.host, [&](Console& out) { print_refusal(refusal, member.name, out); });
  intake.entry.assign(entry.data(), entry.data() + entry.size());
  return intake;
}

// Opens member 0 of a folder holding files and builds its entry.
Intake take(const std::map<std::string, Bytes>& files) {
  Folder folder(files);
  return take_from(folder);
}

TEST(MemberIntake, ImagesOfFourGibibytesLessOneFitAndOneByteMoreDoesNot) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(100, 6)};
  // Held in 64 bits so that most + 1 is 4294967296 and does not wrap to 0. The limit is on the
  // image data: an ICO member may be 22 bytes longer than a PNG one, for its header and entry.
  const uint64_t most = UINT32_MAX;
  const struct {
    const char* name;
    Bytes head;
    uint64_t length;
    const char* refusal;
  } cases[] = {
      {"ICON0.PNG", png_stream(256, 256), most, ""},
      {"ICON0.PNG", png_stream(256, 256), most + 1, "Icon data too large for an ICO file.\n"},
      {"ICON0.ICO", single_ico(image).substr(0, 22), 22 + most, ""},
      {"ICON0.ICO", single_ico(image).substr(0, 22), 22 + most + 1,
       "Icon data too large for an ICO file.\n"},
  };
  for (const auto& c : cases) {
    Folder folder({});
    Bytes head = c.head;
    if (std::string(c.name) == "ICON0.ICO") {
      // Bytes 14 to 17 are the data length the entry declares, made to match the file. In the last
      // case 4294967296 does not fit and is cut to 0, so the lengths disagree as well; the
      // expected message shows that the size is judged before the mismatch.
      head.replace(14, 4, le(static_cast<uint32_t>(c.length - 22), 4));
    }
    // Only the head is given as bytes; the rest of the 4 GiB is just length.
    folder.host.write_sparse_file(std::string("icons/") + c.name, head, c.length);
    const Intake intake = take_from(folder);
    ASSERT_TRUE(intake.opened) << c.length;
    EXPECT_EQ(intake.refusal, c.refusal) << c.name << " of " << c.length << " bytes";
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(intake.advance, UINT32_MAX) << c.name;
    }
  }
}

TEST(MemberIntake, AMemberThatIsALinkToAFileIsTaken) {
  // The system follows the link, and so does gathr.
  Folder folder({});
  folder.host.write_file("elsewhere/x.png", png_stream(256, 256, 77));
  // The target is relative to the folder the link is in, "icons", not to the start folder. The
  // member keeps the link's name but takes its length from the file it leads to.
  folder.host.make_link("icons/ICON0.PNG", "../elsewhere/x.png");
  const Intake intake = take_from(folder);
  EXPECT_TRUE(intake.opened);
  EXPECT_EQ(intake.name, "ICON0.PNG");
  EXPECT_EQ(intake.refusal, "");
  EXPECT_EQ(intake.advance, png_stream(256, 256, 77).size());
}

// A side of 256 or more is stored as 0, not as its low byte: 300 would otherwise become 44, and
// 450 become 194. The warning needs both sides to be 256, so 256x16 is warned about although its
// width is right.
TEST(MemberIntake, PngEntryIsDerivedFromTheStream) {
  const struct {
    uint32_t width, height;
    uint8_t width_byte, height_byte;
    bool warned;
  } cases[] = {
      {48, 48, 48, 48, true}, {256, 256, 0, 0, false},    {512, 512, 0, 0, true},
      {300, 300, 0, 0, true}, {450, 313, 0, 0, true},     {256, 16, 0, 16, true},
      {1, 255, 1, 255, true}, {255, 65536, 255, 0, true},
  };
  for (const auto& c : cases) {
    const Bytes png = png_stream(c.width, c.height, 77);
    const Intake intake = take({{"ICON0.PNG", png}});
    ASSERT_TRUE(intake.opened);
    EXPECT_EQ(intake.refusal, "");
    const Image expected = {c.width_byte, c.height_byte, 0, 0, 1, 32, png};
    // Only the first 12 bytes are compared; the last four are the image offset, which a PNG member
    // does not contain.
    EXPECT_EQ(intake.entry.substr(0, 12), entry_bytes(expected, 0).substr(0, 12)) << c.width;
    EXPECT_EQ(intake.advance, png.size());
    EXPECT_EQ(intake.printed, c.warned ? "WARNING: ICON0.PNG is not 256x256 sized!\n" : "");
  }
}

// For example, 8-bit grey with alpha has two channels, 8 * 2 = 16, and 16-bit RGB has three, 16 *
// 3 = 48. A palette counts as one channel, as a pixel holds just an index.
TEST(MemberIntake, PngBitCountIsTheDepthOfItsPixels) {
  // The IHDR's bit depth (byte 24) times the channels its colour type (byte
  // 25) has; 32 where the type is none PNG defines, or the stream ends
  // before the two bytes.
  const struct {
    const char* what;
    int depth, colour_type;  // -1: the member ends before the byte
    uint16_t bit_count;
  } cases[] = {
      {"1-bit grey", 1, 0, 1},         {"16-bit grey", 16, 0, 16},
      {"8-bit RGB", 8, 2, 24},         {"16-bit RGB", 16, 2, 48},
      {"1-bit palette", 1, 3, 1},      {"4-bit palette", 4, 3, 4},
      {"8-bit palette", 8, 3, 8},      {"8-bit grey, alpha", 8, 4, 16},
      {"8-bit RGBA", 8, 6, 32},        {"16-bit RGBA", 16, 6, 64},
      {"undefined type 1", 8, 1, 32},  {"undefined type 7", 16, 7, 32},
      {"ends at the type", 4, -1, 32}, {"ends at the depth", -1, -1, 32},
  };
  for (const auto& c : cases) {
    Bytes png = png_stream(256, 256, 0);
    // The width and height end at byte 23, so 24 bytes are the shortest PNG member accepted. With
    // 25 the depth is there but not the type, and the result is 32 rather than the depth of 4 set
    // here.
    if (c.depth < 0) {
      png.resize(24);
    } else if (c.colour_type < 0) {
      png.resize(25);
      png[24] = static_cast<char>(c.depth);
    } else {
      png[24] = static_cast<char>(c.depth);
      png[25] = static_cast<char>(c.colour_type);
    }
    const Intake intake = take({{"ICON0.PNG", png}});
    ASSERT_TRUE(intake.opened) << c.what;
    EXPECT_EQ(intake.refusal, "") << c.what;
    EXPECT_EQ(intake.printed, "") << c.what;
    const Image expected = {0, 0, 0, 0, 1, c.bit_count, png};
    EXPECT_EQ(intake.entry.substr(0, 12), entry_bytes(expected, 0).substr(0, 12)) << c.what;
    EXPECT_EQ(intake.advance, png.size()) << c.what;
  }
}

TEST(MemberIntake, IcoEntryIsTakenFromTheMember) {
  // The fields differ from one another, so that two swapped in the entry would show. Even the
  // reserved byte, 3 here, is carried over as it stands, and a size of 32x24 brings no warning,
  // unlike a PNG of that size.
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
  // Bytes 18 to 21 are the entry's image offset, after the 6-byte header and 12 bytes of entry.
  // 1078 lies past the end of this 122-byte member, yet it is accepted: the data is taken to
  // follow the first 22 bytes, and the entry keeps 1078 rather than 22.
  member.replace(18, 4, le(1078, 4));
  const Intake intake = take({{"ICON0.ICO", member}});
  EXPECT_EQ(intake.refusal, "");
  EXPECT_EQ(intake.entry, entry_bytes(image, 1078));
  EXPECT_EQ(intake.advance, 100u);
}

TEST(MemberIntake, Refusals) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(100, 6)};
  Bytes other_ihdr = png_stream(16, 16);
  // Byte 11 is the low byte of the first chunk's big-endian length, after the 8-byte signature. An
  // IHDR is 13 bytes long, so 14 makes the chunk something else although its name still reads
  // IHDR.
  other_ihdr[11] = 14;
  // The cases sit at the edges: a PNG needs 24 bytes, up to the end of its height, and 23 are
  // refused; an ICO needs 22, and 21 are refused. The ICO image declares 100 bytes, so a member
  // must be exactly 122 long, and both 121 and 123 are refused. The name decides which rules
  // apply, so a PNG stream named ICO is refused.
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
    // A bad member still opens, even an empty one: its contents are judged only when the entry is
    // built.
    EXPECT_TRUE(intake.opened) << c.what;
    EXPECT_EQ(intake.refusal, c.refusal) << c.what;
  }
}

TEST(MemberIntake, IcoWinsOverPng) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(100, 6)};
  // The two differ in size, 16x16 against 8x8, so the entry shows which contents were used and not
  // just which name was reported.
  const Intake intake = take({{"ICON0.ICO", single_ico(image)}, {"ICON0.PNG", png_stream(8, 8)}});
  EXPECT_EQ(intake.name, "ICON0.ICO");
  EXPECT_EQ(intake.entry, entry_bytes(image, 22));
}

TEST(MemberIntake, MissingMemberLeavesThePngName) {
  // Nothing at all, a member of another index, and the right name in small letters, which this
  // host tells apart from ICON0.PNG unless it is set to ignore case.
  for (const auto& files : std::vector<std::map<std::string, Bytes>>{
           {}, {{"ICON1.PNG", png_stream(8, 8)}}, {{"icon0.png", png_stream(8, 8)}}}) {
    const Intake intake = take(files);
    EXPECT_FALSE(intake.opened);
    EXPECT_EQ(intake.name, "ICON0.PNG");
  }
}

TEST(MemberIntake, FolderOrSpecialFileNamedLikeAMemberIsNoMember) {
  Folder folder({{"ICON0.PNG", png_stream(8, 8)}});
  // An ICO name normally wins over the PNG one, but a folder does not count as the ICO, so the PNG
  // beside it is opened. Likewise the special file leaves index 1 MISSING, not FAILED.
  folder.host.make_directory_tree("icons/ICON0.ICO");
  folder.host.make_special("icons/ICON1.PNG");
  Member member(folder.host);
  ASSERT_EQ(count_and_open(folder, 0, &member), MemberOpening::OPENED);
  EXPECT_EQ(member.kind, MemberKind::PNG);
  EXPECT_EQ(folder.members.open_member(1, &member), MemberOpening::MISSING);
}

TEST(MemberIntake, AMemberThatIsThereButCannotBeOpenedIsAFailure) {
  // Whatever the other name holds: an unreadable ICO does not let the PNG
  // of its index in.
  for (const char* other : {"", "ICON0.PNG"}) {
    std::map<std::string, Bytes> files = {{"ICON0.ICO", single_ico(DIB16_IMAGE)}};
    // The empty string stands for no second file; used as a key it would add a file with an empty
    // name.
    if (*other != '\0') {
      files[other] = png_stream(8, 8);
    }
    Folder folder(files);
    // The file stays in the folder and only opening it fails, which is what sets FAILED apart from
    // MISSING.
    folder.host.set_mode("icons/ICON0.ICO", false, true);
    Member member(folder.host);
    EXPECT_EQ(count_and_open(folder, 0, &member), MemberOpening::FAILED) << other;
    EXPECT_STREQ(member.name.c_str(), "ICON0.ICO") << other;
  }
}

// The members are counted by their names alone, never opened: from the
// folder's listing, or, where the folder is not listed, by a look at each
// name. Only a regular file (where a link leads, for a link) named as a
// member is one; a name in other letters counts where the folder takes it
// for the member's name.
TEST(MemberIntake, TheCountFindsMembersByTheirNamesAlone) {
  const Bytes png = png_stream(8, 8);
  // The count runs from 0 to the first index without a member, so ICON0 and ICON2 make 1. Contents
  // such as "x", no valid icon, do not matter. ICON00.PNG must not be read as index 0, nor
  // ICON65536.PNG, which an index kept in 16 bits would wrap to 0; either would turn the expected
  // 0 into 1.
  const struct {
    const char* what;
    std::map<std::string, Bytes> files;
    uint32_t count;
    uint32_t count_ignoring_case;
  } cases[] = {
      {"both kinds", {{"ICON0.ICO", "x"}, {"ICON1.PNG", png}, {"ICON2.ICO", "x"}}, 3, 3},
      {"a gap", {{"ICON0.PNG", png}, {"ICON2.PNG", png}}, 1, 1},
      {"a folder", {{"ICON0.PNG", png}, {"ICON1.PNG/x", ""}}, 1, 1},
      {"a folder beside a file", {{"ICON0.ICO/x", ""}, {"ICON0.PNG", png}}, 1, 1},
      {"other letters", {{"ICON0.PNG", png}, {"icon1.png", png}, {"Icon2.Ico", "x"}}, 1, 3},
      {"not a member's name",
       {{"ICON00.PNG", png}, {"ICON0.PNG.bak", png}, {"ICON0", png}, {"ICONX.ICO", "x"}},
       0,
       0},
      {"past the last index", {{"ICON65536.PNG", png}, {"ICON9999999.PNG", png}}, 0, 0},
      {"nothing", {}, 0, 0},
  };
  for (const auto& c : cases) {
    for (const bool listed : {true, false}) {
      for (const bool ignoring_case : {false, true}) {
        Folder folder(c.files);
        folder.host.set_lists_folders(listed);
        // Set after the files are written, which works because no case has two names that differ
        // only in case.
        folder.host.set_case_insensitive(ignoring_case);
        int opens = 0;
        // The host calls the hook with the number, name and path of an operation; it is set before
        // the count so that an open made by the count is noticed.
        folder.host.set_hook([&](uint64_t, const char* name, const std::string&) {
          opens += std::string(name) == "open_input";
        });
        EXPECT_EQ(folder.members.count(MEMBER_INDICES),
                  ignoring_case ? c.count_ignoring_case : c.count)
            << c.what << (listed ? ", listed" : ", looked up")
            << (ignoring_case ? ", any case" : "");
        EXPECT_EQ(opens, 0) << c.what;
      }
    }
  }
}

TEST(MemberIntake, TheCountTakesLinksWhereTheyLeadAndNoticesNoOtherFile) {
  for (const bool listed : {true, false}) {
    Folder folder({{"ICON0.PNG", png_stream(8, 8)}, {"ICON1.PNG", png_stream(8, 8)}});
    folder.host.write_file("elsewhere/x.png", png_stream(9, 9));
    folder.host.make_link("icons/ICON2.PNG", "../elsewhere/x.png");
    // This link leads to no file, so index 3 is empty and the count ends at 3: two plain files and
    // the link to x.png.
    folder.host.make_link("icons/ICON3.ICO", "../elsewhere/none.ico");
    folder.host.make_special("icons/ICON4.PNG");
    folder.host.set_lists_folders(listed);
    EXPECT_EQ(folder.members.count(MEMBER_INDICES), 3u) << listed;
    // A member that cannot be read is counted: opening it then fails.
    folder.host.set_mode("icons/ICON1.PNG", false, true);
    EXPECT_EQ(folder.members.count(MEMBER_INDICES), 3u) << listed;
    Member member(folder.host);
    // FAILED rather than MISSING, because the count above has just found the name; leaving the
    // member out of the count would end the icon early without a word.
    EXPECT_EQ(folder.members.open_member(1, &member), MemberOpening::FAILED) << listed;
  }
}

TEST(MemberIntake, ANameThatCannotBeLookedAtEndsTheRunAsOneThatCannotBeOpened) {
  // Whatever is there, gathr cannot tell: the run says so, as for a member
  // it cannot open, and packs nothing.
  for (const bool listed : {true, false}) {
    // Both hosts must be prepared alike: the operation number found in the first run is used to
    // strike the same look in the second. ICON1.PNG is a link so that it has to be looked at even
    // where the folder is listed, to learn what it leads to.
    const auto prepare = [&](MemoryHost& host) {
      host.write_file("icons.ico", "old");
      host.write_file("icons/ICON0.PNG", png_stream(256, 256, 10));
      host.write_file("elsewhere/x.png", png_stream(256, 256, 10));
      host.make_link("icons/ICON1.PNG", "../elsewhere/x.png");
      host.set_lists_folders(listed);
    };
    uint64_t look = 0;
    {
      MemoryHost host;
      prepare(host);
      host.set_hook([&](uint64_t operation, const char* name, const std::string& path) {
        if (std::string(name) == "look" && path == "icons/ICON1.PNG") {
          look = operation;
        }
      });
      ASSERT_EQ(after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                             title_of(Program::GATHR)),
                "2 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
      // Still 0 if no look at ICON1.PNG was seen, in which case the second run would have no
      // operation to fail.
      ASSERT_GT(look, 0u) << listed;
    }
    // A new host, as the first run has already replaced "old" in icons.ico, whose survival is
    // checked below.
    MemoryHost host;
    prepare(host);
    host.set_fault(look, MemoryHost::Fault::FAIL);
    EXPECT_EQ(after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                           title_of(Program::GATHR)),
              "Can't open file ICON1.PNG\n")
        << listed;
    EXPECT_EQ(host.read_file("icons.ico"), "old");
  }
}

TEST(MemberIntake, TheCountStopsAtTheMostItIsGiven) {
  Folder folder({{"ICON0.PNG", "x"}, {"ICON1.PNG", "x"}, {"ICON2.PNG", "x"}});
  // With three members there, a limit of 2 cuts the count short, while a limit of 4 is not
  // reached.
  EXPECT_EQ(folder.members.count(2), 2u);
  EXPECT_EQ(folder.members.count(4), 3u);
}

// Each member is opened by the name the count found, so that no open of a
// name that is not there is tried: the ICO where there is one, which wins.
TEST(MemberIntake, EachMemberIsOpenedByTheNameTheCountFound) {
  const Bytes ico = single_ico(DIB16_IMAGE);
  for (const bool listed : {true, false}) {
    Folder folder({{"ICON0.ICO", ico}, {"ICON0.PNG", png_stream(8, 8)}, {"ICON1.PNG", "x"}});
    folder.host.set_lists_folders(listed);
    // Holds the paths in the order they are opened. An attempt at ICON0.PNG, or at an ICON1.ICO
    // that is not there, would appear as an extra entry and fail the comparison at the end.
    std::vector<std::string> opened;
    folder.host.set_hook([&](uint64_t, const char* name, const std::string& path) {
      if (std::string(name) == "open_input") {
        opened.push_back(path);
      }
    });
    ASSERT_EQ(folder.members.count(MEMBER_INDICES), 2u);
    Member member(folder.host);
    ASSERT_EQ(folder.members.open_member(0, &member), MemberOpening::OPENED);
    EXPECT_STREQ(member.name.c_str(), "ICON0.ICO");
    EXPECT_EQ(member.kind, MemberKind::ICO);
    EXPECT_EQ(member.opened.length, ico.size());
    // The same Member is used again for the next index, and its name and kind are replaced.
    // ICON1.PNG holds only "x" and opens all the same, as opening does not check the contents.
    ASSERT_EQ(folder.members.open_member(1, &member), MemberOpening::OPENED);
    EXPECT_STREQ(member.name.c_str(), "ICON1.PNG");
    EXPECT_EQ(member.kind, MemberKind::PNG);
    EXPECT_EQ(opened, (std::vector<std::string>{"icons/ICON0.ICO", "icons/ICON1.PNG"})) << listed;
  }
}

TEST(MemberIntake, DataSpanIsTheImageBytes) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(700, 5)};
  const Bytes png = png_stream(256, 256, 900);
  Folder folder({{"ICON0.ICO", single_ico(image)}, {"ICON1.PNG", png}});
  for (uint32_t n : {0u, 1u}) {
    Member member(folder.host);
    ASSERT_EQ(count_and_open(folder, n, &member), MemberOpening::OPENED);
    Reader reader(member.file, folder.buffer, sizeof folder.buffer);
    uint32_t count = 0;
    // Leaves the reader at the first image byte and sets count to the bytes from there: past the
    // 22 bytes of header and entry for the ICO, from the very start for the PNG.
    ASSERT_TRUE(data_span_of(member, reader, &count));
    // Clears away the copy made in the first turn, as create_new is to make a new file; in the
    // first turn there is nothing to remove.
    folder.host.remove(START_FOLDER, "copy");
    Creation created;
    OpenFile copy(folder.host, folder.host.create_new(START_FOLDER, "copy", &created, false));
    // Smaller than either image, so the writer has to empty it on the way: the ICO's 700 bytes
    // fill it once and leave 188, which reach the file only with the flush before it is read back.
    uint8_t out_buffer[512];
    Writer writer(copy, out_buffer, sizeof out_buffer);
    EXPECT_EQ(copy_span(reader, writer, count, folder.work_buffer), CopyOutcome::OK);
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(folder.host.read_file("copy"), n == 0 ? image.data : png);
  }
}

// data_span_of checks the length for itself, without directory_entry_of having run. The declared
// length needs bytes 14 to 17, and the first member ends after byte 15; the second declares 100
// bytes of data and has 110 - 22 = 88.
TEST(MemberIntake, DataSpanOfAnIcoThatNoLongerMatchesItsLength) {
  const Image image = {16, 16, 0, 0, 1, 32, dib_data(100, 6)};
  const struct {
    const char* what;
    Bytes contents;
  } cases[] = {
      {"too short to declare a length", Bytes("\0\0\1\0\1\0\x10\x10\0\0\1\0 \0\x64\0", 16)},
      {"shorter than declared", single_ico(image).substr(0, 110)},
      {"longer than declared", single_ico(image) + "x"},
  };
  for (const auto& c : cases) {
    Folder folder({{"ICON0.ICO", c.contents}});
    Member member(folder.host);
    // These members open without complaint; the mismatch comes to light only in data_span_of.
    ASSERT_EQ(count_and_open(folder, 0, &member), MemberOpening::OPENED);
    Reader reader(member.file, folder.buffer, sizeof folder.buffer);
    uint32_t count = 99;
    EXPECT_FALSE(data_span_of(member, reader, &count)) << c.what;
  }
}

// A folder that compares names without regard to case (vfat, exfat, CIFS,
// an ext4 folder with casefolding) lists members under names of any case;
// opening ICON<n>.ICO finds them there, as it does on Windows and DOS.
TEST(MemberIntake, ACaseInsensitiveFolderListsMembersInAnyCase) {
  MemoryHost host;
  // Set before the run, so that the count matches icon0.ico and Icon1.Png to the members' names.
  // The icon must then hold both images in index order, the 256x256 PNG with 0 for each side.
  host.set_case_insensitive(true);
  host.write_file("icons/icon0.ico", single_ico(DIB16_IMAGE));
  host.write_file("icons/Icon1.Png", png_stream(256, 256, 1000));
  const MemoryRun run = run_in_memory(Program::GATHR, {"icons.ico"}, host);
  EXPECT_EQ(after_banner(run.out, title_of(Program::GATHR)),
            "2 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
  EXPECT_TRUE(host.read_file("icons.ico") ==
              ico_file({DIB16_IMAGE, {0, 0, 0, 0, 1, 32, png_stream(256, 256, 1000)}}));
}

}  // namespace
