// gathr as a user runs it: what it prints, its exit status, the icon file it
// writes and every file around it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/disk_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

// The report for the folder write_members() fills. Of its two PNGs only ICON3.PNG, 48 pixels wide,
// draws the warning; the two ICO members are packed without one.
const char PACKED[] =
    "4 files found.\n"
    "WARNING: ICON3.PNG is not 256x256 sized!\n"
    "Icon directory built.\n"
    "Icon data sucessfully written.\n";

// GoogleTest builds a new fixture object for each test, so each starts with its own scratch
// folder. Tests that loop over cases make a local Scratch per case instead and call run_program()
// directly, since gathr() is tied to scratch_.
class GathrTest : public ::testing::Test {
 protected:
  // Runs gathr with args; checks the exit status and returns what it printed
  // after the banner.
  std::string gathr(const std::vector<std::string>& args, RunOptions options = {}, int status = 0) {
    const RunResult result = run_program(Program::GATHR, args, scratch_, options);
    // Status 0 is the default even for runs that report a failure: the message tells success from
    // failure, and a wrong argument count alone is expected to give 2. These are EXPECTs because
    // an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.err, "");
    return after_banner(result.out, title_of(Program::GATHR));
  }

  // Fills folder with the members of DIB16, PNG256, DIB32, PNG48; returns the
  // icon they pack into.
  Bytes write_members(const std::string& folder) {
    // Bitmap images are wrapped as one-image ICO files, while PNG streams are stored bare. The
    // list passed to ico_file() below must keep the order of the indices 0 to 3, which is the
    // order gathr packs in.
    scratch_.write(folder + "/ICON0.ICO", single_ico(DIB16));
    scratch_.write(folder + "/ICON1.PNG", PNG256.data);
    scratch_.write(folder + "/ICON2.ICO", single_ico(DIB32));
    scratch_.write(folder + "/ICON3.PNG", PNG48.data);
    return ico_file({DIB16, PNG256, DIB32, PNG48});
  }

  // Adds everything write_members(folder) wrote to files.
  void add_members(const std::string& folder, Files* files) {
    (*files)[folder + "/"] = "";
    (*files)[folder + "/ICON0.ICO"] = single_ico(DIB16);
    (*files)[folder + "/ICON1.PNG"] = PNG256.data;
    (*files)[folder + "/ICON2.ICO"] = single_ico(DIB32);
    (*files)[folder + "/ICON3.PNG"] = PNG48.data;
  }

  Scratch scratch_;
};

TEST_F(GathrTest, PacksTheFolderInIndexOrder) {
  const Bytes icon = write_members("icons");
  EXPECT_EQ(gathr({"icons.ico"}), PACKED);
  // Comparing the whole tree, not just the icon, also shows a changed member or a temporary file
  // left behind.
  Files expected = {{"icons.ico", icon}};
  add_members("icons", &expected);
  EXPECT_EQ(scratch_.files(), expected);
  EXPECT_TRUE(has_final_permission(scratch_.path("icons.ico")));
}

TEST_F(GathrTest, AMemberThatIsALinkToAFileIsPacked) {
  // The system follows a link at a member's name to the file it leads to,
  // and so does gathr, wherever links are made (under Wine and DOSBox, on
  // the side of the system that runs them).
  const Bytes icon = write_members("icons");
  scratch_.write("images/big.png", PNG256.data);
  // write_members() has put a plain file at this name, and symlink() fails on a name that exists.
  ASSERT_EQ(unlink(scratch_.path("icons/ICON1.PNG").c_str()), 0);
  // A relative target is resolved from the folder that holds the link, hence the "../". It leads
  // to the same bytes as the member removed, so the packed icon must not differ.
  ASSERT_EQ(symlink("../images/big.png", scratch_.path("icons/ICON1.PNG").c_str()), 0);
  EXPECT_EQ(gathr({"icons.ico"}), PACKED);
  EXPECT_EQ(read_file(scratch_.path("icons.ico")), icon);
}

TEST_F(GathrTest, AnIconThatIsALinkIsReplacedWhereItLeadsAndStaysALink) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS has no links";
  }
  // Under Wine too, which shows the link as the file it leads to.
  const Bytes icon = write_members("icons");
  scratch_.write("real/target.ico", OLD_ICON);
  ASSERT_EQ(symlink("real/target.ico", scratch_.path("icons.ico").c_str()), 0);
  EXPECT_EQ(gathr({"icons.ico"}), PACKED);
  // The link is listed with the contents of the file it leads to, so both names must show the new
  // icon. That alone would also hold for a copy; readlink() below proves the link is still there.
  Files expected = {{"real/", ""}, {"real/target.ico", icon}, {"icons.ico", icon}};
  add_members("icons", &expected);
  EXPECT_EQ(scratch_.files(), expected);
  char target[64] = {};
  // readlink() writes no terminating zero. The array starts zeroed and its last byte is held back,
  // so target is a proper string; 15 is the length of "real/target.ico".
  EXPECT_EQ(readlink(scratch_.path("icons.ico").c_str(), target, sizeof target - 1), 15);
  EXPECT_STREQ(target, "real/target.ico");
}

TEST_F(GathrTest, ReplacesAnExistingIcon) {
  const Bytes icon = write_members("icons");
  // The old icon is made 9000 bytes longer so that a replacement that failed to shorten the file
  // would leave a tail and fail the comparison.
  scratch_.write("icons.ico", OLD_ICON + Bytes(9000, 'z'));
  // A mode other than the final one, so that the check at the end shows gathr set the permission
  // and did not merely find it there.
  chmod(scratch_.path("icons.ico").c_str(), 0644);
  EXPECT_EQ(gathr({"icons.ico"}), PACKED);
  EXPECT_EQ(read_file(scratch_.path("icons.ico")), icon);
  EXPECT_TRUE(has_final_permission(scratch_.path("icons.ico")));
}

TEST_F(GathrTest, AnIconWithASecondNameKeepsIt) {
  if (dos_build()) {
    GTEST_SKIP() << "a DOS file has one name";
  }
  // Older icons shorter, longer and empty: rewritten in place, each
  // leaves both names leading to the new icon. Where no room for that can
  // be reserved (under Wine, on a disk that copies every block it writes),
  // both lead to the old icon, and the new one is left beside them.
  for (const Bytes& old : {OLD_ICON, OLD_ICON + Bytes(9000, 'z'), Bytes()}) {
    Scratch scratch;
    scratch.write("icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("icons/ICON1.PNG", PNG256.data);
    scratch.write("icons.ico", old);
    ASSERT_EQ(link(scratch.path("icons.ico").c_str(), scratch.path("second.ico").c_str()), 0);
    const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch);
    const std::string report = after_banner(result.out, title_of(Program::GATHR));
    const std::vector<std::string> left = temporaries_in(scratch.files());
    if (!rewrite_reserves_room(scratch) && report != ICON_PACKED) {
      // (A file system that shares blocks can still take the new icon's.)
      ASSERT_EQ(left.size(), 1u) << old.size();
      EXPECT_EQ(report.substr(0, report.find("The complete icon was left in ")),
                "2 files found.\nIcon directory built.\nError writing the output file.\n"
                "The icon's disk cannot reserve room to write over it; the icon is unchanged.\n")
          << old.size();
      EXPECT_TRUE(read_file(scratch.path("icons.ico")) == old) << old.size();
      EXPECT_TRUE(read_file(scratch.path("second.ico")) == old) << old.size();
      EXPECT_TRUE(read_file(scratch.path(left[0])) == ICON) << old.size();
      continue;
    }
    EXPECT_EQ(report, ICON_PACKED) << old.size();
    EXPECT_TRUE(read_file(scratch.path("icons.ico")) == ICON) << old.size();
    EXPECT_TRUE(read_file(scratch.path("second.ico")) == ICON) << old.size();
    struct stat a;
    struct stat b;
    ASSERT_EQ(stat(scratch.path("icons.ico").c_str(), &a), 0);
    ASSERT_EQ(stat(scratch.path("second.ico").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << old.size();
    // The two names, the folder and its members.
    EXPECT_EQ(scratch.files().size(), 5u) << old.size();
  }
}

TEST_F(GathrTest, PngEntriesAreDerivedFromTheStream) {
  const Bytes png512 = png_stream(512, 512);
  const Bytes png300 = png_stream(300, 300);
  scratch_.write("i/ICON0.PNG", png512);
  scratch_.write("i/ICON1.PNG", png300);
  // Both sides differ from 256, so both streams are warned about, yet both are packed. The width
  // and height fields of an ICO entry are one byte each, and neither 512 nor 300 fits in one.
  EXPECT_EQ(gathr({"i.ico"}),
            "2 files found.\n"
            "WARNING: ICON0.PNG is not 256x256 sized!\n"
            "WARNING: ICON1.PNG is not 256x256 sized!\n"
            "Icon directory built.\n"
            "Icon data sucessfully written.\n");
  // A side of 256 or more is written as 0, the format's "256 or more".
  EXPECT_EQ(read_file(scratch_.path("i.ico")),
            ico_file({{0, 0, 0, 0, 1, 32, png512}, {0, 0, 0, 0, 1, 32, png300}}));
}

TEST_F(GathrTest, IcoMemberImageIsTakenFromByte22) {
  Bytes member = single_ico(DIB16);
  // The image offset of an ICO entry lies at byte 18: 6 bytes of header, then 12 into the entry.
  // It is changed from 22 to 1078, past the end of this small member. The icon still comes out
  // right because gathr takes the image from directly behind the entry, whatever the field says.
  member.replace(18, 4, le(1078, 4));
  scratch_.write("i/ICON0.ICO", member);
  EXPECT_EQ(gathr({"i.ico"}),
            "1 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
  EXPECT_EQ(read_file(scratch_.path("i.ico")), ico_file({DIB16}));
}

TEST_F(GathrTest, CountingStopsAtTheFirstGap) {
  scratch_.write("i/ICON0.PNG", PNG48.data);
  // Index 1 has neither an ICO nor a PNG, so the count ends at 1 and this member is never packed,
  // nor mentioned in the report.
  scratch_.write("i/ICON2.PNG", PNG256.data);
  EXPECT_EQ(gathr({"i.ico"}),
            "1 files found.\n"
            "WARNING: ICON0.PNG is not 256x256 sized!\n"
            "Icon directory built.\n"
            "Icon data sucessfully written.\n");
  EXPECT_EQ(read_file(scratch_.path("i.ico")), ico_file({PNG48}));
}

TEST_F(GathrTest, IcoMemberWinsOverPngOfTheSameIndex) {
  scratch_.write("i/ICON0.ICO", single_ico(DIB16));
  scratch_.write("i/ICON0.PNG", PNG48.data);
  // The missing size warning is a second sign that the PNG was passed over: a 48-pixel PNG would
  // have drawn one.
  EXPECT_EQ(gathr({"i.ico"}),
            "1 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
  EXPECT_EQ(read_file(scratch_.path("i.ico")), ico_file({DIB16}));
}

TEST_F(GathrTest, WhatIsNoFileIsNoMember) {
  // A folder at the ICO member's name leaves its index to the PNG member;
  // a FIFO or a socket is a gap, as no member would be (the programs under
  // Wine meet them on the Linux side too, where Wine lists a socket as an
  // empty file; DOSBox would hang on a FIFO).
  for (const char* special : {"a FIFO", "a socket"}) {
    Scratch scratch;
    scratch.write("i/ICON0.PNG", PNG256.data);
    scratch.mkdir("i/ICON0.ICO");
    const std::string at = scratch.path("i/ICON1.PNG");
    if (platform_under_test() == Platform::DOS) {
      // Neither is made where DOSBox could meet it.
    } else if (std::string(special) == "a FIFO") {
      ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    } else {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      ASSERT_LT(at.size(), sizeof address.sun_path);
      std::copy(at.begin(), at.end(), address.sun_path);
      ASSERT_EQ(bind(s, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
      close(s);
    }
    scratch.write("i/ICON2.PNG", PNG48.data);
    const RunResult result = run_program(Program::GATHR, {"i.ico"}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
              "1 files found.\nIcon directory built.\nIcon data sucessfully written.\n")
        << special;
    EXPECT_TRUE(read_file(scratch.path("i.ico")) == ico_file({PNG256})) << special;
  }
}

TEST_F(GathrTest, LowerCaseMemberNamesAreNotMembers) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "Windows and DOS find names whatever their case";
  }
  scratch_.write("i/icon0.png", PNG48.data);
  EXPECT_EQ(gathr({"i.ico"}), "No files found.\n");
  // The output is created before the members are counted, so a run that finds none leaves a new,
  // empty file.
  EXPECT_EQ(read_file(scratch_.path("i.ico")), "");
}

TEST_F(GathrTest, WindowsAndDosFindMembersWhateverTheirCase) {
  if (platform_under_test() == Platform::NATIVE) {
    GTEST_SKIP() << "names are case-sensitive here";
  }
  scratch_.write("i/icon0.ico", single_ico(DIB16));
  scratch_.write("i/Icon1.Png", PNG256.data);
  // ICON0.ICO and ICON1.PNG are looked for, and the system matches them to the differently cased
  // names. PNG256 has the expected size, so no warning appears.
  EXPECT_EQ(gathr({"i.ico"}),
            "2 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
  EXPECT_EQ(read_file(scratch_.path("i.ico")), ico_file({DIB16, PNG256}));
}

TEST_F(GathrTest, WindowsAndDosTakeBackslashesInArguments) {
  if (platform_under_test() == Platform::NATIVE) {
    GTEST_SKIP() << "a backslash separates folders on Windows and DOS only";
  }
  const Bytes icon = write_members("a/b/icons");
  // The program gets single backslashes, while the scratch helpers take the same path with
  // slashes. The folder a\b\icons has to be derived from the argument with its separators
  // understood.
  EXPECT_EQ(gathr({"a\\b\\icons.ico"}), PACKED);
  EXPECT_EQ(read_file(scratch_.path("a/b/icons.ico")), icon);
  EXPECT_TRUE(has_final_permission(scratch_.path("a/b/icons.ico")));
}

TEST_F(GathrTest, MissingFolder) {
  // A new output stays behind empty; an existing one keeps its contents.
  EXPECT_EQ(gathr({"icons.ico"}), "Can't open directory icons\n");
  // The parentheses around Files{...} are needed: the preprocessor does not treat braces as
  // grouping, so the commas inside would split the macro's arguments.
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", ""}}));
  scratch_.write("icons.ico", OLD_ICON);
  EXPECT_EQ(gathr({"icons.ico"}), "Can't open directory icons\n");
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", OLD_ICON}}));
}

TEST_F(GathrTest, EmptyFolder) {
  // The folder exists but has no member of index 0, which gives another message than a missing
  // folder. The old icon survives either way.
  scratch_.mkdir("icons");
  scratch_.write("icons.ico", OLD_ICON);
  EXPECT_EQ(gathr({"icons.ico"}), "No files found.\n");
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", OLD_ICON}, {"icons/", ""}}));
}

TEST_F(GathrTest, RefusedMemberLeavesTheOldIconIntact) {
  // In turn: data without a PNG signature; a PNG cut at byte 20, before its height field; an ICO
  // of two images; an ICO cut inside its image; and one cut at 10 bytes, inside the 22 of header
  // and entry. Counting goes by names alone, so each report opens with two files found before the
  // second member is refused.
  const struct {
    const char* name;
    Bytes contents;
    const char* message;
  } cases[] = {
      {"ICON1.PNG", dib_data(100, 3), "ICON1.PNG is not a PNG file!\n"},
      {"ICON1.PNG", PNG48.data.substr(0, 20), "ICON1.PNG is way too small!\n"},
      {"ICON1.ICO", ico_file({DIB16, DIB16}), "ICON1.ICO is not vaild single ICO file!\n"},
      {"ICON1.ICO", single_ico(DIB16).substr(0, 100), "ICON1.ICO is not vaild single ICO file!\n"},
      {"ICON1.ICO", single_ico(DIB16).substr(0, 10), "ICON1.ICO is way too small!\n"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case keeps the ICON1.PNG of one case from standing beside the ICON1.ICO
    // of the next.
    Scratch scratch;
    scratch.write("icons.ico", OLD_ICON);
    scratch.write("icons/ICON0.PNG", PNG256.data);
    scratch.write(std::string("icons/") + c.name, c.contents);
    const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
              std::string("2 files found.\n") + c.message);
    EXPECT_EQ(scratch.files(), (Files{{"icons.ico", OLD_ICON},
                                      {"icons/", ""},
                                      {"icons/ICON0.PNG", PNG256.data},
                                      {std::string("icons/") + c.name, c.contents}}));
  }
}

TEST_F(GathrTest, WriteFailureInTheDataPassLeavesTheOldIconIntact) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "file size limits are POSIX's; Wine and DOSBox do not turn them into write "
                    "errors";
  }
  // The large image fills the output's buffer many times over.
  const Image large = {32, 32, 0, 0, 1, 32, dib_data(300000, 4)};
  scratch_.write("icons/ICON0.PNG", PNG48.data);
  scratch_.write("icons/ICON1.ICO", single_ico(large));
  scratch_.write("icons.ico", OLD_ICON);
  // The limit of 3000 bytes leaves room for the 38-byte directory but not for 300000 bytes of
  // image, so the error comes while ICON1.ICO is copied, after the directory has been reported as
  // built.
  EXPECT_EQ(gathr({"icons.ico"}, size_limit(3000)),
            "2 files found.\n"
            "WARNING: ICON0.PNG is not 256x256 sized!\n"
            "Icon directory built.\n"
            "Error copying ICON1.ICO\n");
  EXPECT_EQ(read_file(scratch_.path("icons.ico")), OLD_ICON);
  // A count of four also shows that no partly written file stays behind.
  EXPECT_EQ(scratch_.files().size(), 4u);  // icons.ico, icons/ and the two members
}

TEST_F(GathrTest, WriteFailureSeenOnlyAtCloseIsAFailure) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "file size limits are POSIX's; Wine and DOSBox do not turn them into write "
                    "errors";
  }
  // The whole small icon sits in the buffer until the file is closed.
  scratch_.write("icons/ICON0.PNG", PNG48.data);
  scratch_.write("icons.ico", OLD_ICON);
  // The directory takes 6 + 16 = 22 bytes and a PNG's signature and first chunk take 33, which
  // already passes 50. Nothing reaches the file before the close, so the failure is reported for
  // the output as a whole and not for a member.
  EXPECT_EQ(gathr({"icons.ico"}, size_limit(50)),
            "1 files found.\n"
            "WARNING: ICON0.PNG is not 256x256 sized!\n"
            "Icon directory built.\n"
            "Error writing the output file.\n");
  EXPECT_EQ(scratch_.files(),
            (Files{{"icons.ico", OLD_ICON}, {"icons/", ""}, {"icons/ICON0.PNG", PNG48.data}}));
}

TEST_F(GathrTest, OutputThatCannotBeCreated) {
  // The output's own name is taken by a folder here; in the second run the folder meant to hold
  // the output does not exist. In both, nothing may be created or changed.
  scratch_.mkdir("folder.ico");
  scratch_.write("folder/ICON0.PNG", PNG48.data);
  EXPECT_EQ(gathr({"folder.ico"}), "Can't create the output file.\n");
  EXPECT_EQ(gathr({"missing/icons.ico"}), "Can't create the output file.\n");
  EXPECT_EQ(scratch_.files(),
            (Files{{"folder.ico/", ""}, {"folder/", ""}, {"folder/ICON0.PNG", PNG48.data}}));
}

TEST_F(GathrTest, ReadOnlyOutputIsRefusedAndThenMadeWritable) {
  // The superuser passes the mode checks, so the refusal can be seen only when the program runs as
  // an ordinary user.
  if (!can_run_unprivileged()) {
    GTEST_SKIP() << "needs a Wine prefix of an unprivileged user";
  }
  // Read-only, and, where the system has modes, not even readable: the
  // final permission call reaches the file without opening it, also where
  // the C library cannot refuse links through /proc.
  struct Case {
    mode_t mode;
    bool no_proc;
  };
  std::vector<Case> cases = {{0444, false}};
  if (platform_under_test() == Platform::NATIVE) {
    cases.push_back({0, false});
    if (can_mount_privately()) {
      cases.push_back({0, true});
    } else {
      std::printf("Skipped mode 000 without /proc: no mount namespace of the test's own here.\n");
    }
  }
  for (const Case& c : cases) {
    char what[32];
    std::snprintf(what, sizeof what, "mode %03o%s", static_cast<unsigned>(c.mode),
                  c.no_proc ? " without /proc" : "");
    Scratch scratch;
    scratch.write("sub/icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("sub/icons/ICON1.PNG", PNG256.data);
    scratch.write("sub/icons.ico", OLD_ICON);
    const std::string icon = scratch.path("sub/icons.ico");
    RunOptions options = unprivileged();
    options.no_proc = c.no_proc;
    // The mode is changed just before the program starts, after the old icon has been written. The
    // lambda holds icon and c by reference; both outlive the run.
    options.before_start = [&] { chmod(icon.c_str(), c.mode); };
    RunResult result = run_program(Program::GATHR, {"sub/icons.ico"}, scratch, options);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), "Can't create the output file.\n")
        << what;
    // The run was refused, yet the file must now have the final permission, with its contents
    // untouched.
    EXPECT_TRUE(has_final_permission(icon)) << what;
    EXPECT_EQ(read_file(icon), OLD_ICON);
    // The permission call reached the file, so a second run can replace it.
    result = run_program(Program::GATHR, {"sub/icons.ico"}, scratch, unprivileged());
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
              "2 files found.\nIcon directory built.\nIcon data sucessfully written.\n")
        << what;
    EXPECT_EQ(read_file(icon), ico_file({DIB16, PNG256})) << what;
  }
}

TEST_F(GathrTest, AMemberThatCannotBeOpenedIsAFailure) {
  if (!can_run_unprivileged()) {
    GTEST_SKIP() << "needs a Wine prefix of an unprivileged user";
  }
  // A member that is there but cannot be read is no gap: packing the
  // members before it would lose the images after it, and an unreadable
  // ICO must not let the PNG of its index in. Nothing is replaced.
  const struct {
    const char* what;
    const char* unreadable;
    const char* message;
  } cases[] = {
      {"the third of four", "icons/ICON2.ICO", "Can't open file ICON2.ICO\n"},
      {"an ICO beside a PNG of its index", "icons/ICON0.ICO", "Can't open file ICON0.ICO\n"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.write("icons.ico", OLD_ICON);
    scratch.write("icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("icons/ICON0.PNG", PNG48.data);
    scratch.write("icons/ICON1.PNG", PNG256.data);
    scratch.write("icons/ICON2.ICO", single_ico(DIB32));
    scratch.write("icons/ICON3.PNG", PNG48.data);
    const Files before = scratch.files();
    const std::string unreadable = scratch.path(c.unreadable);
    RunOptions options = unprivileged();
    options.before_start = [&] { chmod(unreadable.c_str(), 0); };
    const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch, options);
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), c.message) << c.what;
    // Readable again, as only root could read it back otherwise.
    chmod(unreadable.c_str(), 0644);
    EXPECT_EQ(scratch.files(), before) << c.what;
  }
}

TEST_F(GathrTest, FolderOfSeveralComponents) {
  const Bytes icon = write_members("a/b/icons");
  EXPECT_EQ(gathr({"a/b/icons.ico"}), PACKED);
  // The listing has an entry for each folder on the way, so a/ and a/b/ are named here;
  // add_members() adds a/b/icons/ and what is in it.
  Files expected = {{"a/", ""}, {"a/b/", ""}, {"a/b/icons.ico", icon}};
  add_members("a/b/icons", &expected);
  EXPECT_EQ(scratch_.files(), expected);
  EXPECT_TRUE(has_final_permission(scratch_.path("a/b/icons.ico")));
}

TEST_F(GathrTest, ArgumentWithoutAnExtension) {
  // With no extension to cut, the folder's name is the output's name. The output is created first,
  // so what is then found there is an empty file and not a folder.
  EXPECT_EQ(gathr({"icons"}), "Can't open directory icons\n");
  EXPECT_EQ(scratch_.files(), (Files{{"icons", ""}}));
  // The folder name cut from the final component only: old.dir stays.
  write_members("old");
  // The folder old exists and is filled, but old.dir does not, so the output has no place to be
  // created in.
  EXPECT_EQ(gathr({"old.dir/icons"}), "Can't create the output file.\n");
}

TEST_F(GathrTest, WrongArgumentCountPrintsUsage) {
  const char usage[] =
      "GATHR outfile.ico\n"
      "A directory with the same name will be read.\n"
      "Containing the same structure as produced by SPLAYR\n";
  // The first braces are an empty argument list, the second the default options. Too few and too
  // many arguments are treated alike, and nothing is created.
  EXPECT_EQ(gathr({}, {}, 2), usage);
  EXPECT_EQ(gathr({"a.ico", "b.ico"}, {}, 2), usage);
  EXPECT_EQ(scratch_.files(), Files{});
}

TEST_F(GathrTest, AnEmptyArgumentNamesNoFileThatCanBeCreated) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS hands a program no empty argument: its command tail drops the quotes";
  }
  // No path at all is no path too long.
  EXPECT_EQ(gathr({""}), "Can't create the output file.\n");
  EXPECT_EQ(scratch_.files(), Files{});
}

TEST_F(GathrTest, MoreMembersThanOneDirectoryCanHold) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS short names end at ICON9999: 8 characters before the dot";
  }
  // 65535 members pack; one more is refused before anything is written.
  const Bytes png = png_stream(1, 1, 0);
  for (int i = 0; i < 65535; ++i) {
    scratch_.write("i/ICON" + std::to_string(i) + ".PNG", png);
  }
  // Under Wine, beside the other suites, a run of 65535 members takes more
  // than the suite's limit for one run.
  RunOptions long_run;
  long_run.seconds = 600;
  std::string report = gathr({"i.ico"}, long_run);
  // The 20 characters are the 19 of the count's line and the W of the first warning, as each 1x1
  // PNG draws one. The 53 compared next are the last two lines of the report.
  EXPECT_EQ(report.substr(0, 20), "65535 files found.\nW");
  EXPECT_EQ(report.substr(report.size() - 53),
            "Icon directory built.\nIcon data sucessfully written.\n");
  const Bytes packed = read_file(scratch_.path("i.ico"));
  // 6 bytes of header, then for each member a 16-byte entry and its image.
  EXPECT_EQ(packed.size(), 6 + 65535 * (16 + png.size()));
  // The count is a 16-bit field, low byte first, and 65535 fills it. The length 6 must be passed
  // because the literal contains zero bytes, at which a plain C string would end.
  EXPECT_EQ(packed.substr(0, 6), Bytes("\0\0\1\0\xff\xff", 6));

  // Index 65535 makes this the 65536th member, one more than the count field can hold.
  scratch_.write("i/ICON65535.ICO", single_ico(DIB16));
  EXPECT_EQ(gathr({"i.ico"}, long_run), "More than 65535 files found.\n");
  EXPECT_EQ(read_file(scratch_.path("i.ico")), packed);
}

// Makes rel a sparse file of size bytes that starts with head.
void sparse(const Scratch& scratch, const std::string& rel, const Bytes& head, uint64_t size) {
  scratch.write(rel, head);
  // Growing a file with truncate() fills it with zeros that need no disk space where the file
  // system supports holes, so sizes of 4 GiB stay cheap. A failed ASSERT leaves only this
  // function, not the test that called it.
  ASSERT_EQ(truncate(scratch.path(rel).c_str(), static_cast<off_t>(size)), 0);
}

TEST_F(GathrTest, ImagesTooLargeForTheFormatAreRefused) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS file lengths are 32-bit: DOSBox shows a file of 4 GiB or more with its "
                    "length cut";
  }
  const Bytes png = png_stream(256, 256, 0);
  const uint64_t four_gib = uint64_t{1} << 32;
  // A size or offset field holds at most 2^32 - 1. The first two cases have an image of exactly
  // 2^32 bytes, the ICO's after its 22 bytes are taken off. In the third, the size fits, but 22
  // bytes of directory plus 2^32 - 10 end past the limit. In the fourth, each half fits, and the
  // sum with 38 bytes of directory does not.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> members;
    const char* report;
  } cases[] = {
      {"a 4 GiB PNG", {{"ICON0.PNG", four_gib}}, "1 files found.\n"},
      {"an ICO of 4 GiB image data", {{"ICON0.ICO", four_gib + 22}}, "1 files found.\n"},
      {"offsets past 32 bits", {{"ICON0.PNG", four_gib - 10}}, "1 files found.\n"},
      {"the sum of two",
       {{"ICON0.PNG", four_gib / 2}, {"ICON1.PNG", four_gib / 2}},
       "2 files found.\n"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.write("big.ico", OLD_ICON);
    for (const auto& [name, size] : c.members) {
      // The ICO's head is cut to its 22 bytes of header and entry. That entry records an image of
      // 8 bytes, so the refusal has to come from the real length of the file.
      const Bytes head = name.find(".ICO") != std::string::npos
                             ? single_ico({0, 0, 0, 0, 1, 32, Bytes(8, 'd')}).substr(0, 22)
                             : png;
      sparse(scratch, "big/" + name, head, size);
    }
    const RunResult result = run_program(Program::GATHR, {"big.ico"}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
              std::string(c.report) + "Icon data too large for an ICO file.\n")
        << c.what;
    // The refusal comes before the old icon is touched.
    EXPECT_EQ(read_file(scratch.path("big.ico")), OLD_ICON) << c.what;
  }
}

}  // namespace
