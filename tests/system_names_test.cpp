// Names, links and paths as Windows and DOS mean them: a ':' that is no
// drive's, the spaces and dots Windows drops from the end of a name, a file
// given by its short name, folders reached through links, paths longer than
// 260 characters; on DOS a drive's root, a drive's current folder, and a
// command line longer than the command tail. Nothing may be made before a
// check that can refuse the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

// Returns what FILEINFO.EXE prints for path in scratch, its attributes and
// short name, after giving it the hidden and system attributes where hide
// is set.
std::string windows_file_info(const Scratch& scratch, const std::string& path, bool hide = false) {
  std::vector<std::string> argv;
  std::istringstream command(setting("ICONTOOLS_FILE_INFO", ""));
  for (std::string word; command >> word;) {
    argv.push_back(word);
  }
  if (hide) {
    argv.push_back("+HS");
  }
  argv.push_back(path);
  const RunResult result = run_command(argv, scratch);
  EXPECT_EQ(result.status, 0) << path << ": " << result.err;
  return result.out.substr(0, result.out.find('\n'));
}

class WindowsNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_build()) {
      GTEST_SKIP() << "Windows's own rules for names";
    }
  }

  // Runs program with args; checks the exit status and returns what it
  // printed after the banner.
  std::string run(Program program, const std::vector<std::string>& args, RunOptions options = {}) {
    const RunResult result = run_program(program, args, scratch_, options);
    EXPECT_EQ(result.status, 0);
    return after_banner(result.out, title_of(program));
  }

  // Fills folder with the members of ICON.
  void write_members(const std::string& folder) {
    scratch_.write(folder + "/ICON0.ICO", single_ico(DIB16));
    scratch_.write(folder + "/ICON1.PNG", PNG256.data);
  }

  std::string file_info(const std::string& path, bool hide = false) {
    return windows_file_info(scratch_, path, hide);
  }

  // Returns the attribute letters FILEINFO.EXE printed.
  static std::string letters_of(const std::string& info) { return info.substr(0, info.find(' ')); }

  Scratch scratch_;
};

TEST_F(WindowsNamesTest, AStreamOfAFileIsRefusedBeforeAnythingIsMade) {
  // On NTFS "app.ico:zone.ico" names a stream of app.ico: no new icon can
  // take its place, and nothing is made, app.ico least of all.
  EXPECT_EQ(run(Program::GATHR, {"app.ico:zone.ico"}), "Can't create the output file.\n");
  EXPECT_EQ(scratch_.files(), Files{});
  scratch_.write("app.ico", OLD_ICON);
  EXPECT_EQ(run(Program::GATHR, {"app.ico:zone.ico"}), "Can't create the output file.\n");
  EXPECT_EQ(scratch_.files(), (Files{{"app.ico", OLD_ICON}}));
}

TEST_F(WindowsNamesTest, TheReplacedIconKeepsItsAttributesAndItsLongName) {
  if (setting("ICONTOOLS_FILE_INFO", "").empty()) {
    GTEST_SKIP() << "needs FILEINFO.EXE (ICONTOOLS_FILE_INFO), which the Windows suite names";
  }
  // A hidden system icon, already backed up (its archive attribute clear,
  // where the system keeps it: Wine shows every file as archive), given by
  // its long name and by its short one: the new icon is hidden and system
  // too, keeps the long name, and its new contents are marked for the next
  // backup.
  scratch_.write("appicon-long.ico", OLD_ICON);
  const std::string before = file_info("appicon-long.ico", true);
  ASSERT_TRUE(letters_of(before) == "HS" || letters_of(before) == "AHS") << before;
  const std::string short_name = before.substr(before.find(' ') + 1);
  ASSERT_NE(short_name, "appicon-long.ico");
  write_members("appicon-long");
  for (const std::string& argument : {std::string("appicon-long.ico"), short_name}) {
    scratch_.write("appicon-long.ico", OLD_ICON);
    file_info("appicon-long.ico", true);
    EXPECT_EQ(run(Program::GATHR, {argument}), ICON_PACKED) << argument;
    EXPECT_EQ(read_file(scratch_.path("appicon-long.ico")), ICON) << argument;
    EXPECT_EQ(letters_of(file_info("appicon-long.ico")), "AHS") << argument;
    EXPECT_EQ(scratch_.files(), (Files{{"appicon-long.ico", ICON},
                                       {"appicon-long/", ""},
                                       {"appicon-long/ICON0.ICO", single_ico(DIB16)},
                                       {"appicon-long/ICON1.PNG", PNG256.data}}))
        << argument;
  }
}

TEST_F(WindowsNamesTest, FoldersReachedThroughLinksAreFollowed) {
  // A linked folder (a junction on Windows, a symbolic link that Wine shows
  // as one) on the way to the icon, and as the icon's folder.
  scratch_.mkdir("real/elsewhere");
  ASSERT_EQ(symlink("real", scratch_.path("linked").c_str()), 0);
  scratch_.write("real/app.ico", ICON);
  ASSERT_EQ(symlink("elsewhere", scratch_.path("real/app").c_str()), 0);
  EXPECT_EQ(run(Program::SPLAYR, {"linked\\app.ico"}), ICON_EXTRACTED);
  EXPECT_EQ(read_file(scratch_.path("real/elsewhere/ICON0.ICO")), single_ico(DIB16));
  scratch_.write("real/app.ico", OLD_ICON);
  EXPECT_EQ(run(Program::GATHR, {"linked\\app.ico"}), ICON_PACKED);
  EXPECT_EQ(read_file(scratch_.path("real/app.ico")), ICON);
}

TEST_F(WindowsNamesTest, PathsPastTwoHundredSixtyCharacters) {
  // Three folders of 100 characters: the icon's path is past what Windows
  // takes without \\?\, and so are its members' and the temporary file's.
  std::string folder;
  for (const char c : {'a', 'b', 'c'}) {
    folder += std::string(100, c) + "/";
  }
  scratch_.write(folder + "app.ico", ICON);
  std::string argument = folder + "app.ico";
  for (char& c : argument) {
    c = c == '/' ? '\\' : c;
  }
  ASSERT_GT(scratch_.path(folder).size(), 260u);
  EXPECT_EQ(run(Program::SPLAYR, {argument}), ICON_EXTRACTED);
  EXPECT_EQ(read_file(scratch_.path(folder + "app/ICON1.PNG")), PNG256.data);
  scratch_.write(folder + "app.ico", OLD_ICON);
  EXPECT_EQ(run(Program::GATHR, {argument}), ICON_PACKED);
  EXPECT_EQ(read_file(scratch_.path(folder + "app.ico")), ICON);
}

TEST(SystemNames, TheFolderIsTheOneTheSystemMakes) {
  if (!windows_build() && !dos_long_names()) {
    GTEST_SKIP() << "how Windows, and DOS with long names, take names that end in spaces or dots";
  }
  // Windows (and DOS with long names) drops the spaces and dots that end a
  // name: "app " is made and opened as "app", and every member goes there.
  const struct {
    const char* icon;
    const char* folder;
  } cases[] = {{"app .ico", "app"}, {"b..ico", "b"}, {"c. .ico", "c"}};
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.write(c.icon, ICON);
    RunResult result = run_program(Program::SPLAYR, {c.icon}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), ICON_EXTRACTED) << c.icon;
    const std::string folder = c.folder;
    EXPECT_EQ(scratch.files(), (Files{{c.icon, ICON},
                                      {folder + "/", ""},
                                      {folder + "/ICON0.ICO", single_ico(DIB16)},
                                      {folder + "/ICON1.PNG", PNG256.data}}))
        << c.icon;
    scratch.write(c.icon, OLD_ICON);
    result = run_program(Program::GATHR, {c.icon}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED) << c.icon;
    EXPECT_EQ(read_file(scratch.path(c.icon)), ICON) << c.icon;
  }
}

TEST(SystemNames, AnIconGivenByItsShortNameHasTheFolderOfItsLongName) {
  if (!windows_build() && !dos_long_names()) {
    GTEST_SKIP() << "short names that stand for long ones, on Windows and DOS with long names";
  }
  // Folders whose short names may be the icon's without its extension
  // (Wine names "apples uhp" APPL~J0L, and the icon APPL~J0L.ICO) are
  // never looked into: the icon's folder is named after its long name.
  Scratch scratch;
  scratch.write("application icon.ico", ICON);
  for (const std::string folder : {"apples uhp", "applications x"}) {
    scratch.write(folder + "/ICON0.ICO", "not this icon's");
    scratch.write(folder + "/ICON1.PNG", "nor this");
  }
  // DOSBox-X numbers the short names that share their first six
  // characters in the folder's order.
  std::string short_name = "APPLIC~1.ICO";
  if (windows_build()) {
    if (setting("ICONTOOLS_FILE_INFO", "").empty()) {
      GTEST_SKIP() << "needs FILEINFO.EXE (ICONTOOLS_FILE_INFO), which the Windows suite names";
    }
    const std::string info = windows_file_info(scratch, "application icon.ico");
    short_name = info.substr(info.find(' ') + 1);
  }
  ASSERT_NE(short_name, "application icon.ico");
  Files expected = scratch.files();
  RunResult result = run_program(Program::SPLAYR, {short_name}, scratch);
  EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), ICON_EXTRACTED);
  expected["application icon/"] = "";
  expected["application icon/ICON0.ICO"] = single_ico(DIB16);
  expected["application icon/ICON1.PNG"] = PNG256.data;
  EXPECT_EQ(scratch.files(), expected);
  scratch.write("application icon.ico", OLD_ICON);
  if (dos_build()) {
    short_name = "APPLIC~2.ICO";  // after the folder "application icon"
  }
  result = run_program(Program::GATHR, {short_name}, scratch);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED);
  EXPECT_EQ(scratch.files(), expected);
}

TEST(SystemNames, AnIconNamedWithDotsTheSystemDropsHasTheFolderOfItsName) {
  if (!windows_build() && !dos_long_names()) {
    GTEST_SKIP() << "names that Windows, and DOS with long names, cut";
  }
  // "app.ico." and "app.ico\." open app.ico: its folder is app.
  for (const std::string argument : {"app.ico.", "app.ico\\."}) {
    Scratch scratch;
    scratch.write("app.ico", ICON);
    RunResult result = run_program(Program::SPLAYR, {argument}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), ICON_EXTRACTED) << argument;
    const Files expected = {{"app.ico", ICON},
                            {"app/", ""},
                            {"app/ICON0.ICO", single_ico(DIB16)},
                            {"app/ICON1.PNG", PNG256.data}};
    EXPECT_EQ(scratch.files(), expected) << argument;
    scratch.write("app.ico", OLD_ICON);
    result = run_program(Program::GATHR, {argument}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED) << argument;
    EXPECT_EQ(scratch.files(), expected) << argument;
  }
}

TEST(SystemNames, ShortNamesForAPathTooLongForDosAreRefusedBeforeAnythingIsMade) {
  if (!dos_long_names()) {
    GTEST_SKIP() << "short names that stand for long ones, on DOS with long names";
  }
  // Four folders of 60 characters, given by their short names: the icon's
  // long path fits DOS's 255 characters, its folder with ICON65535.ICO in
  // it does not.
  const std::string folder(60, 'a');
  const std::string path = folder + "/" + folder + "/" + folder + "/" + folder + "/icon.ico";
  const std::string argument = "AAAAAA~1\\AAAAAA~1\\AAAAAA~1\\AAAAAA~1\\icon.ico";
  Scratch scratch;
  scratch.write(path, ICON);
  const Files before = scratch.files();
  for (const Program program : {Program::SPLAYR, Program::GATHR}) {
    const RunResult result = run_program(program, {argument}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(program)), "The path is too long.\n");
    EXPECT_EQ(scratch.files(), before);
  }
}

// Drive letters, on Windows and DOS.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (working_drive() == '\0') {
      GTEST_SKIP() << "paths have no drive letters here";
    }
  }

  // Returns the scratch folder's drive, with text after it: "C:" + text.
  static std::string drive(const std::string& text) {
    return std::string(1, working_drive()) + ":" + text;
  }

  Scratch scratch_;
};

TEST_F(DriveTest, ADrivesRootIsAFolderLikeAnyOther) {
  // The scratch folder is a drive's root: under DOSBox it is drive C: (or
  // A:, the FAT disk), and Wine is given a drive Y: for it.
  char root = working_drive();
  std::string mapped;
  if (windows_build()) {
    mapped = setting("WINEPREFIX", "") + "/dosdevices/y:";
    unlink(mapped.c_str());
    ASSERT_EQ(symlink(scratch_.dir().c_str(), mapped.c_str()), 0) << mapped;
    root = 'Y';
  }
  // A drive's root has no directory entry of its own to be looked at: on a
  // FAT disk, asking for its attributes fails.
  const std::string drive_root = std::string(1, root) + ":\\";
  std::vector<std::string> arguments = {drive_root + "APP.ICO"};
  if (dos_build()) {
    arguments.push_back("APP.ICO");
    arguments.push_back("\\APP.ICO");
  }
  for (const std::string& argument : arguments) {
    scratch_.write("APP.ICO", OLD_ICON);
    scratch_.write("APP/ICON0.ICO", single_ico(DIB16));
    scratch_.write("APP/ICON1.PNG", PNG256.data);
    const RunResult result = run_program(Program::GATHR, {argument}, scratch_);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED) << argument;
    EXPECT_EQ(read_file(scratch_.path("APP.ICO")), ICON) << argument;
  }
  if (!mapped.empty()) {
    unlink(mapped.c_str());
  }
}

TEST_F(DriveTest, ADriveRelativeNameWorksLikeAnyOther) {
  // "C:NEW.ICO" is NEW.ICO in drive C's current folder: from a folder below
  // the root, the folder NEW and the icon NEW.ICO there.
  scratch_.write("SUB/NEW/ICON0.ICO", single_ico(DIB16));
  scratch_.write("SUB/NEW/ICON1.PNG", PNG256.data);
  const RunOptions options = in_subdir("SUB");
  RunResult result = run_program(Program::GATHR, {drive("NEW.ICO")}, scratch_, options);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED);
  EXPECT_EQ(read_file(scratch_.path("SUB/NEW.ICO")), ICON);
  result = run_program(Program::SPLAYR, {drive("NEW.ICO")}, scratch_, options);
  EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), ICON_EXTRACTED);
  // No folder: the new icon stays empty, as any new icon of a failed run.
  result = run_program(Program::GATHR, {drive("NONE.ICO")}, scratch_, options);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
            "Can't open directory " + drive("NONE") + "\n");
  EXPECT_EQ(read_file(scratch_.path("SUB/NONE.ICO")), "");
}

TEST(DosCommandLine, ALineLongerThanTheCommandTailIsTakenWholeOrRefused) {
  if (!dos_long_names()) {
    GTEST_SKIP() << "a DOS command line past 126 characters needs long names to make sense";
  }
  // 127 characters: the command tail (126 at most) cuts it to "...\\app-icons.i",
  // which would be packed as a new icon of that name. Where the whole line
  // is in CMDLINE, it is taken from there; where it is not, nothing is done.
  const std::string folder(113, 'f');
  const std::string argument = folder + "\\app-icons.ico";
  ASSERT_EQ(argument.size(), 127u);
  for (const bool variable : {false, true}) {
    Scratch scratch;
    scratch.write(folder + "/app-icons.ico", OLD_ICON);
    scratch.write(folder + "/app-icons/ICON0.ICO", single_ico(DIB16));
    scratch.write(folder + "/app-icons/ICON1.PNG", PNG256.data);
    const Files before = scratch.files();
    RunOptions options;
    options.dos_command_line_variable = variable;
    const RunResult result = run_program(Program::GATHR, {argument}, scratch, options);
    if (variable) {
      EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED);
      EXPECT_EQ(read_file(scratch.path(folder + "/app-icons.ico")), ICON);
    } else {
      EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), "The path is too long.\n");
      EXPECT_EQ(scratch.files(), before);
    }
  }
}

TEST(DosCommandLine, MoreWordsThanTheProgramKeepsAreAWrongArgumentCount) {
  if (!dos_long_names()) {
    GTEST_SKIP() << "a line of 90 words is longer than DOS's command tail: it needs CMDLINE, "
                    "which the long-name suite sets";
  }
  // The words that do not fit the program's table are never written past
  // it: the memory past the program's segment stays as it was.
  const std::vector<std::string> words(90, "A");
  RunOptions options;
  options.dos_command_line_variable = true;
  options.dos_guard_memory = true;
  Scratch scratch;
  const RunResult result = run_program(Program::SPLAYR, words, scratch, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)),
            "SPLAYR infile.ico\nA Directory will be created which contains the extracted files.\n");
  EXPECT_EQ(scratch.files(), Files{});
  EXPECT_EQ(read_file(scratch.side() + "/GUARD.TXT"), "0");
}

TEST(DosAttributes, TheReplacedIconKeepsItsHiddenAndSystemAttributesAndIsMarkedForBackup) {
  if (!dos_long_names()) {
    GTEST_SKIP() << "DOSBox-X keeps a file's attributes; DOSBox 0.74 does not set them";
  }
  Scratch scratch;
  scratch.write("APP.ICO", OLD_ICON);
  scratch.write("APP/ICON0.ICO", single_ico(DIB16));
  scratch.write("APP/ICON1.PNG", PNG256.data);
  RunOptions options;
  options.dos_hide = "APP.ICO";
  const RunResult result = run_program(Program::GATHR, {"APP.ICO"}, scratch, options);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED);
  EXPECT_EQ(read_file(scratch.path("APP.ICO")), ICON);
  // DOSATTR.COM made it hidden and system and cleared its archive
  // attribute, as a backup does: the new contents are marked for the next.
  EXPECT_EQ(read_file(scratch.side() + "/ATTRIB.TXT"), "-HSA");
}

// Lays out ICONS.ICO, the old icon, and the folder ICONS of ICON's members.
void write_old_icon_and_members(const Scratch& scratch) {
  scratch.write("ICONS.ICO", OLD_ICON);
  scratch.write("ICONS/ICON0.ICO", single_ico(DIB16));
  scratch.write("ICONS/ICON1.PNG", PNG256.data);
}

// Checks that no temporary file of GATHR's is left in scratch after the run
// interrupted or failed at write.
void expect_no_temporary_file(const Scratch& scratch, int write) {
  for (const auto& [path, contents] : scratch.files()) {
    EXPECT_EQ(path.find(".TMP"), std::string::npos) << "write " << write << ": " << path;
  }
}

// The icon the full-root cases replace: smaller than ICON, as DOSBox does
// not cut a file on a disk image.
const Bytes SMALL_OLD_ICON = ico_file({{16, 16, 16, 0, 1, 4, dib_data(40, 3)}});

// Fills the root folder of the suite's 1.44 MB floppy, 224 entries: the
// icon APP.ICO, its folder APP with ICON's members, and 222 other files.
void fill_the_floppys_root(const Scratch& scratch) {
  scratch.write("APP.ICO", SMALL_OLD_ICON);
  scratch.write("APP/ICON0.ICO", single_ico(DIB16));
  scratch.write("APP/ICON1.PNG", PNG256.data);
  for (int i = 0; i < 222; ++i) {
    scratch.write("F" + std::to_string(i) + ".TXT", "");
  }
}

TEST(DosFat, AFullRootFolderTakesTheTemporaryFileIntoTheIconFolder) {
  if (!dos_fat_disk()) {
    GTEST_SKIP() << "needs the FAT disk of the DOS suite (ICONTOOLS_DOS_DISK=fat), whose root "
                    "folder holds a fixed number of entries";
  }
  // No temporary file can be made beside the icon: it goes into the icon
  // folder, and the icon is rewritten.
  Scratch scratch;
  fill_the_floppys_root(scratch);
  const Files before = scratch.files();
  const RunResult result = run_program(Program::GATHR, {"APP.ICO"}, scratch);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED);
  Files expected = before;
  expected["APP.ICO"] = ICON;
  EXPECT_EQ(scratch.files(), expected);
}

TEST(DosFat, AShorterNewIconWhereDosCannotCutAFileLeavesTheOldOneWhole) {
  if (!dos_fat_disk()) {
    GTEST_SKIP() << "needs the FAT disk of the DOS suite (ICONTOOLS_DOS_DISK=fat), where DOSBox "
                    "cuts no file";
  }
  // The icon is rewritten in place (a full root), and is longer than the
  // new one: DOSBox will not cut it, which the run finds before it writes
  // a byte over it.
  Scratch scratch;
  fill_the_floppys_root(scratch);
  const Bytes longer = ico_file({DIB32, DIB16, PNG256});
  ASSERT_GT(longer.size(), ICON.size());
  scratch.write("APP.ICO", longer);
  const Files before = scratch.files();
  const RunResult result = run_program(Program::GATHR, {"APP.ICO"}, scratch);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
            "2 files found.\nIcon directory built.\nError writing the output file.\n");
  EXPECT_EQ(scratch.files(), before);
}

TEST(DosFat, NoRoomForWhatTheIconGrowsByLeavesItWhole) {
  if (!dos_fat_disk()) {
    GTEST_SKIP() << "needs the FAT disk of the DOS suite (ICONTOOLS_DOS_DISK=fat), whose room "
                    "is known";
  }
  // The floppy (2,847 clusters of 512 bytes) has room for the new icon,
  // made in the icon folder, and for half of what the old icon, rewritten
  // in place, would grow by: the run fails with the old icon whole, and the
  // disk as it was but for the complete icon, which it names.
  Scratch scratch;
  fill_the_floppys_root(scratch);
  const Bytes png = png_stream(256, 256, 50000);
  scratch.write("APP/ICON0.PNG", png);
  std::remove(scratch.path("APP/ICON0.ICO").c_str());
  std::remove(scratch.path("APP/ICON1.PNG").c_str());
  const auto clusters = [](size_t bytes) { return (bytes + 511) / 512; };
  const size_t icon = clusters(6 + 16 + png.size());
  const size_t used = 1 + clusters(png.size()) + clusters(SMALL_OLD_ICON.size());
  const size_t room = icon + (icon - clusters(SMALL_OLD_ICON.size())) / 2;
  scratch.write("APP/FILL.DAT", Bytes((2847 - used - room - 1) * 512, 'f'));
  const Files before = scratch.files();
  const RunResult result = run_program(Program::GATHR, {"APP.ICO"}, scratch);
  const std::string report = after_banner(result.out, title_of(Program::GATHR));
  const std::string said =
      "1 files found.\nIcon directory built.\nError writing the output file.\n"
      "There is no room to write over the icon, which is unchanged.\n"
      "The complete icon was left in ";
  ASSERT_EQ(report.substr(0, said.size()), said);
  std::string left = report.substr(said.size(), report.find('\n', said.size()) - said.size());
  std::replace(left.begin(), left.end(), '\\', '/');
  left = left.substr(left.find("APP/"));
  Files expected = before;
  expected[left] = ico_file({as_png_entry({0, 0, 0, 0, 0, 0, png})});
  EXPECT_EQ(scratch.files(), expected);
}

TEST(DosFat, AWriteThatFailsWhileTheIconGrowsLeavesItLongerAndTheCompleteOneNamed) {
  if (!dos_fat_disk() || !setting("ICONTOOLS_DOS_RUNNER", "").empty()) {
    GTEST_SKIP() << "needs the FAT disk of the DOS suite (ICONTOOLS_DOS_DISK=fat), where DOSBox "
                    "cuts no file, and RUNDOS.COM, which raises the critical error";
  }
  // The icon is rewritten in place (a full root) and grows by zeros first.
  // A write-protected disk met at each write in turn: where a write of the
  // zeros fails, DOSBox cannot cut what was written back off, and the old
  // icon is left whole but followed by zeros; the complete icon is then
  // left in the icon folder, and gathr says so.
  int longer = 0;
  for (int write = 1; write <= 10; ++write) {
    Scratch scratch;
    fill_the_floppys_root(scratch);
    RunOptions options;
    options.dos_critical_error_at_write = write;
    const RunResult result = run_program(Program::GATHR, {"APP.ICO"}, scratch, options);
    // The write that fails may be one of standard output's.
    const std::string& report = result.out;
    const Bytes icon = read_file(scratch.path("APP.ICO"));
    const std::string kept = "The complete icon was left in ";
    const size_t at = report.find(kept);
    std::string left;
    if (at != std::string::npos) {
      left = report.substr(at + kept.size());
      left = left.substr(0, left.find('\n'));
      std::replace(left.begin(), left.end(), '\\', '/');
      left = left.substr(std::min(left.find("APP/"), left.size()));
    }
    if (icon == SMALL_OLD_ICON &&
        report.find("There is no room to write over the icon, which is unchanged.\n" + kept) !=
            std::string::npos) {
      // The first write of the zeros failed: the old icon whole, and the
      // complete one named.
      EXPECT_EQ(read_file(scratch.path(left)), ICON) << "write " << write;
      continue;
    }
    if (icon == SMALL_OLD_ICON || icon == ICON) {
      expect_no_temporary_file(scratch, write);
      continue;
    }
    ++longer;
    EXPECT_TRUE(icon.size() > SMALL_OLD_ICON.size() &&
                icon.compare(0, SMALL_OLD_ICON.size(), SMALL_OLD_ICON) == 0 &&
                icon.find_first_not_of('\0', SMALL_OLD_ICON.size()) == std::string::npos)
        << "write " << write << ": APP.ICO is neither icon, nor the old one followed by zeros";
    ASSERT_NE(report.find("Error writing the output file.\n" + kept), std::string::npos)
        << "write " << write << ": " << report;
    EXPECT_EQ(read_file(scratch.path(left)), ICON) << "write " << write;
  }
  EXPECT_GT(longer, 0);
}

TEST(DosFat, CtrlCDuringTheRewriteWaitsForItsEnd) {
  if (!dos_fat_disk() || !setting("ICONTOOLS_DOS_RUNNER", "").empty()) {
    GTEST_SKIP() << "needs the FAT disk of the DOS suite (ICONTOOLS_DOS_DISK=fat) and RUNDOS.COM, "
                    "which presses Ctrl+C under DOSBox";
  }
  // The icon rewritten in place, as above, with Ctrl+C pressed at each
  // write in turn: the old icon or the new one, whole, and no temporary
  // file left.
  int rewritten = 0;
  for (int write = 1; write <= 10; ++write) {
    Scratch scratch;
    fill_the_floppys_root(scratch);
    RunOptions options;
    options.dos_break_at_write = write;
    run_program(Program::GATHR, {"APP.ICO"}, scratch, options);
    const Bytes icon = read_file(scratch.path("APP.ICO"));
    EXPECT_TRUE(icon == SMALL_OLD_ICON || icon == ICON) << "write " << write;
    rewritten += icon == ICON ? 1 : 0;
    expect_no_temporary_file(scratch, write);
  }
  EXPECT_GT(rewritten, 0);
}

TEST(DosBreak, CtrlCEndsTheRunAndRemovesTheTemporaryFile) {
  if (!dos_build() || !setting("ICONTOOLS_DOS_RUNNER", "").empty()) {
    GTEST_SKIP() << "Ctrl+C is pressed by RUNDOS.COM, which runs the programs under DOSBox";
  }
  // Pressed at each write in turn, once or twice (the second press found
  // during the clean-up the first begins): every run ends there, leaving the
  // old icon or the new one, never the temporary file.
  for (const bool twice : {false, true}) {
    for (int write = 1; write <= 6; ++write) {
      SCOPED_TRACE(twice ? "pressed twice" : "pressed once");
      Scratch scratch;
      write_old_icon_and_members(scratch);
      RunOptions options;
      options.dos_break_at_write = write;
      options.dos_break_twice = twice;
      const RunResult result = run_program(Program::GATHR, {"ICONS.ICO"}, scratch, options);
      const Bytes icon = read_file(scratch.path("ICONS.ICO"));
      EXPECT_TRUE(icon == OLD_ICON || icon == ICON) << "write " << write;
      if (write == 1) {
        // The first write is the new icon's: the run ended before it was
        // done.
        EXPECT_TRUE(icon == OLD_ICON);
        EXPECT_EQ(result.out.find("sucessfully"), std::string::npos);
      }
      expect_no_temporary_file(scratch, write);
    }
  }
}

TEST(DosCriticalError, AFailedWriteIsReportedAndCleanedUpAfter) {
  if (!dos_build() || !setting("ICONTOOLS_DOS_RUNNER", "").empty()) {
    GTEST_SKIP() << "the critical error is raised by RUNDOS.COM, which runs the programs under "
                    "DOSBox";
  }
  // A write-protected disk met at each of gathr's writes in turn: gathr
  // answers Fail, so the write fails and the run ends as after any failed
  // write, the old icon or the new one in place and no temporary file left.
  for (int write = 1; write <= 8; ++write) {
    Scratch scratch;
    write_old_icon_and_members(scratch);
    RunOptions options;
    options.dos_critical_error_at_write = write;
    const RunResult result = run_program(Program::GATHR, {"ICONS.ICO"}, scratch, options);
    EXPECT_EQ(result.status, 0) << "write " << write;
    const Bytes icon = read_file(scratch.path("ICONS.ICO"));
    EXPECT_TRUE(icon == OLD_ICON || icon == ICON) << "write " << write;
    if (icon == OLD_ICON) {
      EXPECT_NE(result.out.find("\nError writing"), std::string::npos)
          << "write " << write << ": " << result.out;
    }
    expect_no_temporary_file(scratch, write);
  }
}

TEST(DosCriticalError, AMemberThatCannotBeWrittenWholeIsRemoved) {
  if (!dos_build() || !setting("ICONTOOLS_DOS_RUNNER", "").empty()) {
    GTEST_SKIP() << "the critical error is raised by RUNDOS.COM, which runs the programs under "
                    "DOSBox";
  }
  // A write-protected disk met at each of splayr's writes in turn: the
  // member it was writing is removed, and every member left is whole.
  const Files members = {{"ICONS/ICON0.ICO", single_ico(DIB16)},
                         {"ICONS/ICON1.PNG", PNG256.data},
                         {"ICONS/ICON2.ICO", single_ico(DIB32)}};
  for (int write = 1; write <= 6; ++write) {
    Scratch scratch;
    scratch.write("ICONS.ICO", ico_file({DIB16, PNG256, DIB32}));
    RunOptions options;
    options.dos_critical_error_at_write = write;
    const RunResult result = run_program(Program::SPLAYR, {"ICONS.ICO"}, scratch, options);
    for (const auto& [path, contents] : scratch.files()) {
      if (path.compare(0, 6, "ICONS/") == 0 && path.size() > 6) {
        const auto member = members.find(path);
        EXPECT_TRUE(member != members.end() && member->second == contents)
            << "write " << write << ": " << path << " is left cut short; " << result.out;
      }
    }
  }
}

TEST(DosCriticalError, AFailedLookNeverEndsTheSweepOfStaleMembersAsDone) {
  if (!dos_build() || !setting("ICONTOOLS_DOS_RUNNER", "").empty()) {
    GTEST_SKIP() << "the critical error is raised by RUNDOS.COM, which runs the programs under "
                    "DOSBox";
  }
  // The icon has two images; the folder holds four members from an earlier
  // extraction. A disk that cannot be read met at each of splayr's looks in
  // turn: "Done!" only with every stale member gone.
  int failed_runs = 0;
  for (int look = 1; look <= 16; ++look) {
    Scratch scratch;
    scratch.write("ICONS.ICO", ico_file({DIB16, PNG256}));
    scratch.write("ICONS/ICON0.ICO", single_ico(DIB32));
    scratch.write("ICONS/ICON1.ICO", single_ico(DIB32));
    scratch.write("ICONS/ICON2.PNG", PNG256.data);
    scratch.write("ICONS/ICON3.ICO", single_ico(DIB16));
    RunOptions options;
    options.dos_critical_error_at_look = look;
    const RunResult result = run_program(Program::SPLAYR, {"ICONS.ICO"}, scratch, options);
    const Files files = scratch.files();
    if (result.out.find("\nDone!\n") != std::string::npos) {
      EXPECT_TRUE(files.count("ICONS/ICON2.PNG") == 0 && files.count("ICONS/ICON3.ICO") == 0)
          << "look " << look << ": \"Done!\" with stale members left";
    } else {
      ++failed_runs;
    }
  }
  EXPECT_GT(failed_runs, 0) << "no look failed";
}

TEST(DosBreak, CtrlCDuringSplayrRemovesTheMemberItWasWriting) {
  if (!dos_build() || !setting("ICONTOOLS_DOS_RUNNER", "").empty()) {
    GTEST_SKIP() << "Ctrl+C is pressed by RUNDOS.COM, which runs the programs under DOSBox";
  }
  // Pressed at each write in turn, once or twice (the second press found
  // during the clean-up the first begins): every member left is whole.
  const Files members = {{"ICONS/ICON0.ICO", single_ico(DIB16)},
                         {"ICONS/ICON1.PNG", PNG256.data},
                         {"ICONS/ICON2.ICO", single_ico(DIB32)}};
  for (const bool twice : {false, true}) {
    for (int write = 1; write <= 12; ++write) {
      SCOPED_TRACE(twice ? "pressed twice" : "pressed once");
      Scratch scratch;
      scratch.write("ICONS.ICO", ico_file({DIB16, PNG256, DIB32}));
      RunOptions options;
      options.dos_break_at_write = write;
      options.dos_break_twice = twice;
      run_program(Program::SPLAYR, {"ICONS.ICO"}, scratch, options);
      for (const auto& [path, contents] : scratch.files()) {
        if (path.compare(0, 6, "ICONS/") == 0 && path.size() > 6) {
          const auto member = members.find(path);
          EXPECT_TRUE(member != members.end() && member->second == contents)
              << "write " << write << ": " << path << " is left cut short";
        }
      }
    }
  }
}

}  // namespace
