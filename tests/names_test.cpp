/*
 * Checks how an icon's path is turned into the name of its folder, the names of the files in that
 * folder and the paths built from both. The first tests call the name functions directly, with a
 * MemoryHost supplying just the separator rule, so they need no files. The last two run whole
 * programs against a MemoryHost whose file table and system names are prepared beforehand, and
 * then inspect its files. There the host must be kept across runs, since the second run reads what
 * the first one wrote.
 */
#include "core/names.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/memory/memory_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

// The folder name that goes with path on a host that separates with '/'
// alone (POSIX), or with '\\' too (Windows, DOS).
std::string folder_name_of(const std::string& path, bool backslash_separates = false) {
  MemoryHost host;
  host.set_backslash_separates(backslash_separates);
  // The result is a count of leading characters, so the folder name is a prefix of the path
  // itself: "icons.ico" gives 5 and thus "icons".
  return path.substr(0, icon_folder_length_of(path.c_str(), host));
}

TEST(FolderNameOf, CutsTheExtensionOfTheFinalComponentOnly) {
  const struct {
    const char* path;
    const char* folder;
    // Differs from folder in two rows. In "C:.ico", where '/' alone separates, the name begins at
    // 'C' and ".ico" is its extension; where a drive letter counts, the name is ".ico", and a
    // leading dot starts no extension.
    const char* folder_where_backslash_separates;
  } cases[] = {
      {"icons.ico", "icons", "icons"},
      {"my.app.ico", "my.app", "my.app"},
      {"sub/icons.ico", "sub/icons", "sub/icons"},
      {"sub\\icons.ico", "sub\\icons", "sub\\icons"},
      {"Mixed.Case.ICO", "Mixed.Case", "Mixed.Case"},
      {"noext", "noext", "noext"},
      {"sub/noext", "sub/noext", "sub/noext"},
      {"old.dir/icons", "old.dir/icons", "old.dir/icons"},
      // On POSIX a backslash is a character of the name like any other.
      {"old.dir\\icons", "old", "old.dir\\icons"},
      {"../icons", "../icons", "../icons"},
      {"..\\icons", "..\\icons", "..\\icons"},
      {"../icons.ico", "../icons", "../icons"},
      {"dir/.icons", "dir/.icons", "dir/.icons"},
      {".icons", ".icons", ".icons"},
      {".icons.ico", ".icons", ".icons"},
      {"..ico", "..ico", "..ico"},
      {"..", "..", ".."},
      {"dir/..", "dir/..", "dir/.."},
      {".", ".", "."},
      {"icons.", "icons", "icons"},
      {"", "", ""},
      // ':' separates a drive letter alone: elsewhere it is part of a name.
      {"C:icons.ico", "C:icons", "C:icons"},
      {"C:.ico", "C:", "C:.ico"},
      {"app.ico:zone.ico", "app.ico:zone", "app.ico:zone"},
      {"d.x/a:b.ico", "d.x/a:b", "d.x/a:b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_name_of(c.path), c.folder) << "path: " << c.path;
    EXPECT_EQ(folder_name_of(c.path, true), c.folder_where_backslash_separates)
        << "path: " << c.path;
  }
}

// A root keeps its separator because dropping it changes the meaning: "C:" is the current folder
// of the drive, "C:\\" its root. A path with no folder part gives ".", never an empty string.
TEST(ContainingFolder, IsTheFolderPartWithoutItsSeparatorButARootsOwn) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"icons.ico", "."},        {"sub/icons.ico", "sub"},  {"a/b/icons.ico", "a/b"},
      {"/icons.ico", "/"},       {"sub\\icons.ico", "sub"}, {"C:\\icons.ico", "C:\\"},
      {"\\icons.ico", "\\"},     {"C:icons.ico", "C:"},     {"C:sub\\icons.ico", "C:sub"},
      {"app.ico:zone.ico", "."}, {"a:b\\c.ico", "a:b"},
  };
  MemoryHost host;
  host.set_backslash_separates(true);
  for (const auto& c : cases) {
    PathBuffer folder;
    ASSERT_TRUE(containing_folder(c.path, host, &folder)) << c.path;
    EXPECT_STREQ(folder.c_str(), c.folder) << c.path;
  }
}

// No separator is added after "C:", as that would lead to the root of the drive, nor after a
// folder that already ends in one. "a:b" does get one, its colon being part of a name.
TEST(PathInFolder, PutsOneSeparatorBetween) {
  const struct {
    const char* folder;
    const char* path;
  } cases[] = {
      {"icons", "icons\\ICON0.ICO"}, {"a/b", "a/b\\ICON0.ICO"}, {"\\", "\\ICON0.ICO"},
      {"icons/", "icons/ICON0.ICO"}, {"C:", "C:ICON0.ICO"},     {"C:\\", "C:\\ICON0.ICO"},
      {"a:b", "a:b\\ICON0.ICO"},
  };
  MemoryHost host;
  host.set_backslash_separates(true);
  for (const auto& c : cases) {
    PathBuffer path;
    ASSERT_TRUE(path_in_folder(&path, c.folder, "ICON0.ICO", '\\', host)) << c.folder;
    EXPECT_STREQ(path.c_str(), c.path) << c.folder;
  }
}

TEST(FolderNameOf, HandlesArgumentsOfAnyLength) {
  // The path is 5004 characters long, and the first 5000 must come back uncut.
  const std::string long_name(5000, 'a');
  EXPECT_EQ(folder_name_of(long_name + ".ico"), long_name);
}

TEST(MemberName, DecimalIndexAndUpperCaseKind) {
  EXPECT_STREQ(member_name(0, MemberKind::ICO).c_str(), "ICON0.ICO");
  EXPECT_STREQ(member_name(1, MemberKind::PNG).c_str(), "ICON1.PNG");
  EXPECT_STREQ(member_name(10, MemberKind::PNG).c_str(), "ICON10.PNG");
  EXPECT_STREQ(member_name(65535, MemberKind::ICO).c_str(), "ICON65535.ICO");
  // The largest 32-bit index gives the longest name here: ten digits, 18 characters in all.
  EXPECT_STREQ(member_name(4294967295u, MemberKind::PNG).c_str(), "ICON4294967295.PNG");
}

TEST(PathBuffer, RefusesWhatDoesNotFit) {
  PathBuffer path;
  // PATH_BYTES counts characters without the terminating null, so a string of exactly that length
  // still fits.
  const std::string longest(PATH_BYTES, 'a');
  EXPECT_TRUE(path.assign(longest.c_str()));
  EXPECT_EQ(path.length(), PATH_BYTES);
  EXPECT_FALSE(path.append('b'));
  // A refused append leaves the contents as they were, whereas a refused assign, below, leaves the
  // buffer empty.
  EXPECT_EQ(path.c_str(), longest);
  EXPECT_FALSE(path.assign((longest + "b").c_str()));
  EXPECT_TRUE(path.empty());
}

// A system with short names: APPL~J0L.ICO leads to the icon, and the
// system names it "application icon.ico"; APPL~J0L is another folder.
void short_named_icon(MemoryHost& host) {
  host.write_file("application icon.ico", ICON);
  host.make_link("APPL~J0L.ICO", "application icon.ico");
  host.set_system_name("APPL~J0L.ICO", "application icon.ico");
  // A decoy: a program that cut the extension off its argument instead of the system's name would
  // read or write here.
  host.write_file("APPL~J0L/ICON0.ICO", "not this icon's");
}

TEST(IconFolder, IsNamedAfterTheNameTheSystemGivesTheIcon) {
  MemoryHost host;
  short_named_icon(host);
  MemoryRun run = run_in_memory(Program::SPLAYR, {"APPL~J0L.ICO"}, host);
  EXPECT_EQ(after_banner(run.out, title_of(Program::SPLAYR)), ICON_EXTRACTED);
  EXPECT_TRUE(host.read_file("application icon/ICON1.PNG") == PNG256.data);
  EXPECT_TRUE(host.read_file("APPL~J0L/ICON0.ICO") == "not this icon's");
  // Puts the old icon back, so that finding ICON afterwards proves that the second run packed the
  // members the first one extracted.
  host.write_file("application icon.ico", OLD_ICON);
  run = run_in_memory(Program::GATHR, {"APPL~J0L.ICO"}, host);
  EXPECT_EQ(after_banner(run.out, title_of(Program::GATHR)), ICON_PACKED);
  EXPECT_TRUE(host.read_file("application icon.ico") == ICON);
  EXPECT_EQ(host.files().count("APPL~J0L/ICON1.PNG"), 0u);
}

TEST(IconFolder, ANameTheSystemGivesTooLongIsRefusedBeforeAnythingIsMade) {
  MemoryHost host;
  short_named_icon(host);
  // Replaces the name set by short_named_icon with one of 4100 characters; the argument itself
  // stays short, so only the system's name can be what is too long.
  host.set_system_name("APPL~J0L.ICO", std::string(4096, 'a') + ".ico");
  // A copy of the whole file table, compared after each run, so a created folder member or a
  // changed icon would show.
  const auto before = host.files();
  for (const Program program : {Program::SPLAYR, Program::GATHR}) {
    const MemoryRun run = run_in_memory(program, {"APPL~J0L.ICO"}, host);
    EXPECT_EQ(after_banner(run.out, title_of(program)), "The path is too long.\n");
    EXPECT_EQ(host.files(), before);
  }
}

}  // namespace
