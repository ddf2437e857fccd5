// splayr as a user runs it: what it prints, its exit status and every file it
// leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

// What splayr prints for an icon of DIB16, PNG256, DIB32 and PNG48, in that order; mixed_members
// lists the files that go with it. A change to the order or to one of these images has to be made
// in both.
const char MIXED_REPORT[] =
    "This file contains 4 icons.\n"
    "Extracting 0 16x16 16color 4bpp 296 bytes DIB\n"
    "Extracting 1 256x256 hicolor 32bpp 1000 bytes PNG\n"
    "Extracting 2 32x32 hicolor 32bpp 4264 bytes DIB\n"
    "Extracting 3 48x48 hicolor 32bpp 100 bytes PNG\n"
    "\nDone!\n";

// GoogleTest builds a new fixture object for every test, so each test starts with its own scratch
// folder. Tests that loop over cases make a local Scratch instead, so that what one case leaves
// cannot show up in the next.
class SplayrTest : public ::testing::Test {
 protected:
  // Runs splayr with args; checks the exit status and returns what it
  // printed after the banner.
  std::string splayr(const std::vector<std::string>& args, RunOptions options = {},
                     int status = 0) {
    const RunResult result = run_program(Program::SPLAYR, args, scratch_, options);
    // Refused input and failed extractions end with status 0 as well; of the calls here, only
    // those with a wrong argument count ask for another status. Error text is expected on standard
    // output, hence the empty err.
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.err, "");
    return after_banner(result.out, title_of(Program::SPLAYR));
  }

  // A folder is listed under its name with a slash at the end and empty contents. Members are
  // numbered by their place in the icon, whatever their type, so the PNG at index 1 is ICON1.PNG
  // and there is no ICON0.PNG. DIB images are wrapped as icons of one image, PNG images are stored
  // bare. The caller adds the icon itself and any other file.
  Files mixed_members(const std::string& folder) {
    return {{folder + "/", ""},
            {folder + "/ICON0.ICO", single_ico(DIB16)},
            {folder + "/ICON1.PNG", PNG256.data},
            {folder + "/ICON2.ICO", single_ico(DIB32)},
            {folder + "/ICON3.PNG", PNG48.data}};
  }

  Scratch scratch_;
};

TEST_F(SplayrTest, ExtractsPngAndDibImages) {
  const Bytes icon = ico_file({DIB16, PNG256, DIB32, PNG48});
  scratch_.write("icons.ico", icon);
  EXPECT_EQ(splayr({"icons.ico"}), MIXED_REPORT);
  Files expected = mixed_members("icons");
  expected["icons.ico"] = icon;
  // The whole scratch folder is compared, so a file too many fails the test just as a missing or
  // different one does.
  EXPECT_EQ(scratch_.files(), expected);
  EXPECT_TRUE(has_final_permission(scratch_.path("icons/ICON0.ICO")));
  EXPECT_TRUE(has_final_permission(scratch_.path("icons/ICON1.PNG")));
}

TEST_F(SplayrTest, DibMemberEntrySaysOffset22AndKeepsEveryOtherField) {
  // The image lies at 1078, far from the directory, after filler bytes.
  Image dib = {40, 30, 2, 5, 3, 1, dib_data(200, 9)};
  // The header's 6 bytes and the one entry's 16 end at 22, so 1078 - 22 = 1056 filler bytes bring
  // the image to the offset its entry names. An extraction that read on from the directory would
  // pick up 0xEE bytes.
  const Bytes icon =
      le(0, 2) + le(1, 2) + le(1, 2) + entry_bytes(dib, 1078) + Bytes(1078 - 22, '\xEE') + dib.data;
  scratch_.write("a.ico", icon);
  EXPECT_EQ(
      splayr({"a.ico"}),
      "This file contains 1 icons.\n"
      "Extracting 0 40x30 Monoch. Reserved NONZERO! Plane count incorrect! 1bpp 200 bytes DIB\n"
      "\nDone!\n");
  const Bytes member = read_file(scratch_.path("a/ICON0.ICO"));
  // The expected bytes are spelled out rather than built with single_ico, so the test does not
  // depend on that helper. After the header come width 0x28 = 40, height 0x1e = 30, 2 colors,
  // reserved 5, planes 3 and bit count 1, then length 0xc8 = 200 and the new offset 0x16 = 22.
  EXPECT_EQ(member, Bytes("\0\0\1\0\1\0", 6) + Bytes("\x28\x1e\x02\x05\x03\x00\x01\x00", 8) +
                        Bytes("\xc8\0\0\0\x16\0\0\0", 8) + dib.data);
}

TEST_F(SplayrTest, EntriesSharingDataBothGetIt) {
  const Bytes data = png_stream(32, 32);
  const Image shared = {32, 32, 0, 0, 1, 32, data};
  // Two entries end the directory at 6 + 2 * 16 = 38, and both name that offset. The second image
  // can only be read by going back to it, not by reading on from the end of the first.
  const Bytes icon =
      le(0, 2) + le(1, 2) + le(2, 2) + entry_bytes(shared, 38) + entry_bytes(shared, 38) + data;
  scratch_.write("s.ico", icon);
  EXPECT_EQ(splayr({"s.ico"}),
            "This file contains 2 icons.\n"
            "Extracting 0 32x32 hicolor 32bpp 53 bytes PNG\n"
            "Extracting 1 32x32 hicolor 32bpp 53 bytes PNG\n"
            "\nDone!\n");
  EXPECT_EQ(scratch_.files(),
            (Files{{"s.ico", icon}, {"s/", ""}, {"s/ICON0.PNG", data}, {"s/ICON1.PNG", data}}));
}

// The type comes from the bytes at the offset and not from the length: the entry at 54 is still
// reported and named as a PNG although none of its bytes are copied. Offset 54 is 38 plus the 16
// DIB bytes, and exactly 16 bytes are left from there to the end of the file.
TEST_F(SplayrTest, ZeroLengthImages) {
  // 16 readable bytes at each offset, but a length of 0.
  const Bytes body = dib_data(16, 3) + png_stream(1, 1, 0).substr(0, 16);
  Image dib = {8, 8, 0, 0, 1, 8, ""};
  Image png = {1, 1, 0, 0, 1, 32, ""};
  const Bytes icon =
      le(0, 2) + le(1, 2) + le(2, 2) + entry_bytes(dib, 38) + entry_bytes(png, 54) + body;
  scratch_.write("z.ico", icon);
  EXPECT_EQ(splayr({"z.ico"}),
            "This file contains 2 icons.\n"
            "Extracting 0 8x8 hicolor 8bpp 0 bytes DIB\n"
            "Extracting 1 1x1 hicolor 32bpp 0 bytes PNG\n"
            "\nDone!\n");
  // A DIB member of no length still gets its header and entry, while the PNG member, having
  // nothing of its own in front, is an empty file.
  EXPECT_EQ(read_file(scratch_.path("z/ICON0.ICO")), single_ico(dib));
  EXPECT_EQ(read_file(scratch_.path("z/ICON1.PNG")), "");
}

TEST_F(SplayrTest, RefusesBadInputBeforeMakingTheFolder) {
  // Lengths are given to Bytes because a plain C string would end at the first zero byte. The
  // header's fields are 16 bits wide, low byte first, and the cases set each byte of the first
  // two: type 257 has the low byte of a valid type 1 and must still be refused. A wrong reserved
  // field and a wrong type differ in their messages by the space before the full stop.
  const struct {
    const char* name;
    Bytes contents;
    const char* message;
  } cases[] = {
      {"empty", "", "The file is empty.\n"},
      {"short", Bytes("\0\0\1", 3), "The file is way too small.\n"},
      {"five", Bytes("\0\0\1\0\1", 5), "The file is way too small.\n"},
      {"reserved low", Bytes("\1\0\1\0\1\0", 6), "Not an Icon file.\n"},
      {"reserved high", Bytes("\0\1\1\0\1\0", 6), "Not an Icon file.\n"},
      {"cursor", Bytes("\0\0\2\0\1\0", 6) + Bytes(40, 'c'), "Mouse cursors are unsupported.\n"},
      {"type 0", Bytes("\0\0\0\0\1\0", 6), "Not an Icon file .\n"},
      {"type 257", Bytes("\0\0\1\1\1\0", 6), "Not an Icon file .\n"},
      {"PNG file", png_stream(16, 16), "Not an Icon file.\n"},
      {"count 0", Bytes("\0\0\1\0\0\0", 6) + Bytes(40, 'x'), "Icon count is zero!\n"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.write("in.ico", c.contents);
    const RunResult result = run_program(Program::SPLAYR, {"in.ico"}, scratch);
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), c.message) << c.name;
    // The input is the only thing left, so the refusal came before the folder "in" was made.
    EXPECT_EQ(scratch.files(), (Files{{"in.ico", c.contents}})) << c.name;
  }
}

TEST_F(SplayrTest, InputThatCannotBeOpened) {
  EXPECT_EQ(splayr({"missing.ico"}), "Can't open the input file.\n");
  // A folder may carry an icon's name; it must be refused like a missing file, with no folder made
  // beside it.
  scratch_.mkdir("folder.ico");
  EXPECT_EQ(splayr({"folder.ico"}), "Can't open the input file.\n");
  EXPECT_EQ(scratch_.files(), (Files{{"folder.ico/", ""}}));
}

TEST_F(SplayrTest, UnreadableInput) {
  if (!can_run_unprivileged()) {
    GTEST_SKIP() << "needs a Wine prefix of an unprivileged user";
  }
  scratch_.write("icons.ico", ico_file({PNG48}));
  chmod(scratch_.path("icons.ico").c_str(), 0);
  EXPECT_EQ(splayr({"icons.ico"}, unprivileged()), "Can't open the input file.\n");
  // Readable again, as only root could read it back otherwise.
  chmod(scratch_.path("icons.ico").c_str(), 0644);
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", ico_file({PNG48})}}));
}

TEST_F(SplayrTest, WrongArgumentCountPrintsUsage) {
  const char usage[] =
      "SPLAYR infile.ico\n"
      "A Directory will be created which contains the extracted files.\n";
  // The icon exists and is valid, so nothing but the argument count can stop the second call. No
  // folder "a" may appear.
  scratch_.write("a.ico", ico_file({PNG48}));
  EXPECT_EQ(splayr({}, {}, 2), usage);
  EXPECT_EQ(splayr({"a.ico", "a.ico"}, {}, 2), usage);
  EXPECT_EQ(scratch_.files(), (Files{{"a.ico", ico_file({PNG48})}}));
}

TEST_F(SplayrTest, AnEmptyArgumentNamesNoFileThatCanBeOpened) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS hands a program no empty argument: its command tail drops the quotes";
  }
  // No path at all is no path too long.
  EXPECT_EQ(splayr({""}), "Can't open the input file.\n");
  EXPECT_EQ(scratch_.files(), Files{});
}

TEST_F(SplayrTest, HeaderOnlyLeavesAnEmptyFolder) {
  // Six bytes are just enough for a header, and this one claims one entry. The folder is made
  // before the first entry is read, so it stays behind, empty, when that read fails.
  scratch_.write("six.ico", Bytes("\0\0\1\0\1\0", 6));
  EXPECT_EQ(splayr({"six.ico"}),
            "This file contains 1 icons.\n"
            "Extracting 0 \nFailed to read icon entry.\n");
  EXPECT_EQ(scratch_.files(), (Files{{"six.ico", Bytes("\0\0\1\0\1\0", 6)}, {"six/", ""}}));
}

TEST_F(SplayrTest, CountIsUnsignedAndTrusted) {
  // 65535 entries claimed, one present, pointing at the file's first 6 bytes.
  const Image head = {48, 48, 0, 0, 1, 32, Bytes(6, 'x')};
  // 65535 is the largest count the 16-bit field holds and would be -1 if read as signed. The file
  // ends after one entry, at 22, so the second entry is where reading fails. Nothing is appended
  // for the image: offset 0 and length 6 make it the file's own header.
  const Bytes icon = le(0, 2) + le(1, 2) + le(65535, 2) + entry_bytes(head, 0);
  scratch_.write("big.ico", icon);
  EXPECT_EQ(splayr({"big.ico"}),
            "This file contains 65535 icons.\n"
            "Extracting 0 48x48 hicolor 32bpp 6 bytes DIB\n"
            "Extracting 1 \nFailed to read icon entry.\n");
  // The extracted entry names offset 22 instead of 0, and the icon's first 6 bytes follow it as
  // the image.
  EXPECT_EQ(read_file(scratch_.path("big/ICON0.ICO")),
            Bytes("\0\0\1\0\1\0", 6) + entry_bytes(head, 22) + icon.substr(0, 6));
}

TEST_F(SplayrTest, ImageShorterThanTheProbeFailsThePngCheck) {
  // The image's 10 bytes are the last in the file, too few for the look that tells PNG from DIB.
  // Without a type there is no member name, so the folder stays empty. The 16 bytes in
  // ZeroLengthImages are enough for that look.
  Image tiny = {4, 4, 0, 0, 1, 32, "0123456789"};
  scratch_.write("t.ico", ico_file({tiny}));
  EXPECT_EQ(splayr({"t.ico"}),
            "This file contains 1 icons.\n"
            "Extracting 0 4x4 hicolor 32bpp 10 bytes\nFailed to do the PNG check!.\n");
  EXPECT_EQ(scratch_.files(), (Files{{"t.ico", ico_file({tiny})}, {"t/", ""}}));
}

TEST_F(SplayrTest, DataRunningPastTheEndKeepsWhatExisted) {
  for (const bool png : {false, true}) {
    const Image& image = png ? PNG256 : DIB32;
    Scratch scratch;
    const Bytes icon = ico_file({image});
    // The entry still claims the full length, but the last 100 bytes are gone. What could be read
    // stays in the member: 900 of the PNG's 1000 bytes, or 22 + 4264 - 100 = 4186 bytes for the
    // DIB member.
    const Bytes cut = icon.substr(0, icon.size() - 100);
    scratch.write("c.ico", cut);
    const RunResult result = run_program(Program::SPLAYR, {"c.ico"}, scratch);
    const std::string line = png ? "Extracting 0 256x256 hicolor 32bpp 1000 bytes PNG"
                                 : "Extracting 0 32x32 hicolor 32bpp 4264 bytes DIB";
    const std::string member = png ? "ICON0.PNG" : "ICON0.ICO";
    EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)),
              "This file contains 1 icons.\n" + line + "\nSomething messed up the data reader at " +
                  member + "\n");
    const Bytes written = png ? image.data : single_ico(image);
    EXPECT_EQ(read_file(scratch.path("c/" + member)), written.substr(0, written.size() - 100));
  }
}

TEST_F(SplayrTest, ExistingFolderIsReusedAndMembersOverwritten) {
  // The old member is far longer than the new one of 22 + 296 = 318 bytes, so a rewrite that did
  // not cut the file off would leave a tail of "o" bytes.
  scratch_.write("icons/ICON0.ICO", Bytes(10000, 'o'));
  scratch_.write("icons/notes.txt", "keep me");
  const Bytes icon = ico_file({DIB16, PNG256, DIB32, PNG48});
  scratch_.write("icons.ico", icon);
  EXPECT_EQ(splayr({"icons.ico"}), MIXED_REPORT);
  Files expected = mixed_members("icons");
  expected["icons.ico"] = icon;
  expected["icons/notes.txt"] = "keep me";
  EXPECT_EQ(scratch_.files(), expected);
}

TEST_F(SplayrTest, MemberLinksAreReplacedNotWrittenThrough) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS has no links";
  }
  // Under Wine too, which shows the links as the files they lead to.
  scratch_.write("outside.txt", "not an icon");
  scratch_.mkdir("icons");
  // A link's relative target is taken from the folder that holds the link, so this one leads from
  // icons to outside.txt beside it.
  ASSERT_EQ(symlink("../outside.txt", scratch_.path("icons/ICON0.ICO").c_str()), 0);
  // A hard link is no different from the file itself: opening ICON1.PNG and overwriting it would
  // change outside.txt too. The old name has to be removed before the member is created.
  ASSERT_EQ(link(scratch_.path("outside.txt").c_str(), scratch_.path("icons/ICON1.PNG").c_str()),
            0);
  // This link leads nowhere. Writing through it would create nowhere.txt, which the comparison of
  // the whole folder would show.
  ASSERT_EQ(symlink("../nowhere.txt", scratch_.path("icons/ICON2.ICO").c_str()), 0);
  // Stale members that are links: removed, and nothing they lead to.
  ASSERT_EQ(symlink("../outside.txt", scratch_.path("icons/ICON2.PNG").c_str()), 0);
  // Index 4 lies past the new icon's last image, index 3, while ICON2.PNG above has the index of a
  // new member but the other type.
  ASSERT_EQ(symlink("../outside.txt", scratch_.path("icons/ICON4.ICO").c_str()), 0);
  const Bytes icon = ico_file({DIB16, PNG256, DIB32, PNG48});
  scratch_.write("icons.ico", icon);
  EXPECT_EQ(splayr({"icons.ico"}), MIXED_REPORT);
  Files expected = mixed_members("icons");
  expected["icons.ico"] = icon;
  expected["outside.txt"] = "not an icon";
  EXPECT_EQ(scratch_.files(), expected);
}

TEST_F(SplayrTest, StaleMembersOfAnEarlierExtractionAreRemoved) {
  // An earlier, larger icon left PNG and ICO members at indices 0 to 5; index
  // 6 is a gap, so ICON7 was never part of a packable folder and stays.
  for (int i = 0; i < 6; ++i) {
    // Even indices get .PNG and odd ones .ICO, the opposite of what the new icon writes at 0 to 3,
    // so overwriting alone would leave ICON0.PNG beside ICON0.ICO. Indices 4 and 5 have no new
    // member at all.
    scratch_.write("icons/ICON" + std::to_string(i) + (i % 2 ? ".ICO" : ".PNG"), "old");
  }
  // Index 2 now has both types: the ICO is replaced by the new member and the PNG has to go.
  scratch_.write("icons/ICON2.ICO", "old too");
  scratch_.write("icons/ICON7.PNG", "after a gap");
  scratch_.write("icons/icon4.txt", "not a member");
  const Bytes icon = ico_file({DIB16, PNG256, DIB32, PNG48});
  scratch_.write("icons.ico", icon);
  EXPECT_EQ(splayr({"icons.ico"}), MIXED_REPORT);
  Files expected = mixed_members("icons");
  expected["icons.ico"] = icon;
  expected["icons/ICON7.PNG"] = "after a gap";
  expected["icons/icon4.txt"] = "not a member";
  EXPECT_EQ(scratch_.files(), expected);
}

TEST_F(SplayrTest, FolderOfSeveralComponents) {
  const Bytes icon = ico_file({DIB16, PNG256, DIB32, PNG48});
  scratch_.write("sub/deeper/icons.ico", icon);
  EXPECT_EQ(splayr({"sub/deeper/icons.ico"}), MIXED_REPORT);
  Files expected;
  // The listing covers the members and their own folder; the folders above it are entered by hand
  // below.
  for (const auto& [name, contents] : mixed_members("sub/deeper/icons")) {
    expected[name] = contents;
  }
  expected["sub/"] = "";
  expected["sub/deeper/"] = "";
  expected["sub/deeper/icons.ico"] = icon;
  EXPECT_EQ(scratch_.files(), expected);
}

TEST_F(SplayrTest, WindowsAndDosTakeBackslashesInArguments) {
  // On POSIX systems a backslash is an ordinary character in a name, so the argument would name a
  // file that does not exist.
  if (platform_under_test() == Platform::NATIVE) {
    GTEST_SKIP() << "a backslash separates folders on Windows and DOS only";
  }
  const Bytes icon = ico_file({DIB16, PNG256, DIB32, PNG48});
  scratch_.write("sub/icons.ico", icon);
  EXPECT_EQ(splayr({"sub\\icons.ico"}), MIXED_REPORT);
  Files expected = mixed_members("sub/icons");
  expected["sub/"] = "";
  expected["sub/icons.ico"] = icon;
  EXPECT_EQ(scratch_.files(), expected);
}

TEST_F(SplayrTest, ArgumentsWithoutAnExtensionNeverReachAnotherFolder) {
  // The folder would be the file itself: there is nowhere to extract to.
  const Bytes icon = ico_file({PNG48});
  // Cutting each name at its last dot, wherever it stands, would lead elsewhere: "old.dir/icons"
  // to "old", "dir/.icons" to the folder "dir/" itself and "..ico" to ".", the current folder.
  // "icons" has no dot to cut at.
  for (const char* name : {"icons", "old.dir/icons", "dir/.icons", "..ico"}) {
    // Without a slash find_last_of returns npos, and adding 1 wraps it to 0, so the first
    // character is looked at.
    if (dos_build() && name[std::string(name).find_last_of('/') + 1] == '.') {
      continue;  // no DOS short name starts with a dot
    }
    Scratch scratch;
    scratch.write(name, icon);
    const RunResult result = run_program(Program::SPLAYR, {name}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)),
              std::string("Failed to create directory ") + name + "\n");
    Files expected = {{name, icon}};
    if (std::string(name).find('/') != std::string::npos) {
      // The case's parent folder is listed too, with its slash: "old.dir/icons" gives "old.dir/".
      expected[std::string(name).substr(0, std::string(name).find('/') + 1)] = "";
    }
    EXPECT_EQ(scratch.files(), expected) << name;
  }
}

TEST_F(SplayrTest, ParentRelativeArgumentStaysInItsOwnFolder) {
  // The only dots in ../icons belong to the parent folder. Cutting at the last one would leave
  // ".", and the member would land in "here", which must stay empty.
  const Bytes icon = ico_file({PNG48});
  scratch_.write("icons", icon);
  scratch_.mkdir("here");
  // From inside "here", ../icons names the file; its folder is the file itself.
  const RunResult result = run_program(Program::SPLAYR, {"../icons"}, scratch_, in_subdir("here"));
  EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)),
            "Failed to create directory ../icons\n");
  EXPECT_EQ(scratch_.files(), (Files{{"icons", icon}, {"here/", ""}}));
}

TEST_F(SplayrTest, DosNeverCutsANameToAnothersName) {
  if (!dos_build() || dos_long_names()) {
    GTEST_SKIP() << "only DOS without long-name services cuts names to 8.3";
  }
  // Cut to 8.3, abcdefghi.ico would be abcdefgh.ico, another icon.
  const Bytes icon = ico_file({PNG48});
  scratch_.write("abcdefgh.ico", icon);
  EXPECT_EQ(splayr({"abcdefghi.ico"}), "Can't open the input file.\n");
  // gathr must refuse the long name as well: cut short, its output would replace the other icon.
  const RunResult packed = run_program(Program::GATHR, {"abcdefghi.ico"}, scratch_);
  EXPECT_EQ(after_banner(packed.out, title_of(Program::GATHR)), "Can't create the output file.\n");
  EXPECT_EQ(scratch_.files(), (Files{{"abcdefgh.ico", icon}}));
}

TEST_F(SplayrTest, ReadOnlyMemberCannotBeCreated) {
  if (!can_run_unprivileged()) {
    GTEST_SKIP() << "needs a Wine prefix of an unprivileged user";
  }
  scratch_.write("icons/ICON1.PNG", "read only");
  chmod(scratch_.path("icons/ICON1.PNG").c_str(), 0444);
  const Bytes icon = ico_file({DIB16, PNG256});
  scratch_.write("icons.ico", icon);
  EXPECT_EQ(splayr({"icons.ico"}, unprivileged()),
            "This file contains 2 icons.\n"
            "Extracting 0 16x16 16color 4bpp 296 bytes DIB\n"
            "Extracting 1 256x256 hicolor 32bpp 1000 bytes PNG\n"
            "Can't create file ICON1.PNG\n");
  // The members before the failing one stay complete, and the read-only file keeps its contents.
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", icon},
                                     {"icons/", ""},
                                     {"icons/ICON0.ICO", single_ico(DIB16)},
                                     {"icons/ICON1.PNG", "read only"}}));
}

TEST_F(SplayrTest, WriteFailureIsReportedEvenWhenItShowsOnlyAtCloseAndTheMemberGoes) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "file size limits are POSIX's; Wine and DOSBox do not turn them into write "
                    "errors";
  }
  // The file size limit lets the first member through and stops the second;
  // a small member's bytes sit in the buffer until it is closed, a large
  // one's reach the limit part way. The member cut short is removed: it
  // would pass for complete. So is one whose image also runs past the end
  // of the icon: what was read could not all be written.
  const struct {
    const Image* second;
    size_t missing;  // bytes of the second image past the end of the icon
  } cases[] = {{&DIB16, 0}, {&DIB32, 0}, {&PNG256, 0}, {&DIB32, 100}, {&PNG256, 100}};
  for (const auto& c : cases) {
    Scratch scratch;
    const Bytes whole = ico_file({PNG48, *c.second});
    const Bytes icon = whole.substr(0, whole.size() - c.missing);
    scratch.write("w.ico", icon);
    const RunResult result = run_program(Program::SPLAYR, {"w.ico"}, scratch, size_limit(200));
    const bool png = c.second == &PNG256;
    std::string report = after_banner(result.out, title_of(Program::SPLAYR));
    const std::string tail =
        png ? " PNG\nError writing ICON1.PNG\n" : " DIB\nError writing ICON1.ICO\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << c.missing << " bytes missing";
    EXPECT_EQ(report.find("Done!"), std::string::npos);
    EXPECT_EQ(scratch.files(), (Files{{"w.ico", icon}, {"w/", ""}, {"w/ICON0.PNG", PNG48.data}}))
        << c.missing << " bytes missing";
  }
}

}  // namespace
