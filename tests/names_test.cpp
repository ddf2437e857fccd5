#include "common/names.h"

#include <gtest/gtest.h>

#include <string>

#include "common/hosts/memory/memory_host.h"

namespace {

// The folder name that goes with path on a host that separates with '/' and '\'.
std::string folder_name_of(const std::string& path) {
  MemoryHost host;
  return path.substr(0, folder_length_of(path.c_str(), host));
}

TEST(FolderNameOf, CutsTheExtensionOfTheFinalComponentOnly) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"icons.ico", "icons"},
      {"my.app.ico", "my.app"},
      {"sub/icons.ico", "sub/icons"},
      {"sub\\icons.ico", "sub\\icons"},
      {"Mixed.Case.ICO", "Mixed.Case"},
      {"noext", "noext"},
      {"sub/noext", "sub/noext"},
      {"old.dir/icons", "old.dir/icons"},
      {"old.dir\\icons", "old.dir\\icons"},
      {"../icons", "../icons"},
      {"..\\icons", "..\\icons"},
      {"../icons.ico", "../icons"},
      {"dir/.icons", "dir/.icons"},
      {".icons", ".icons"},
      {".icons.ico", ".icons"},
      {"..ico", "..ico"},
      {"..", ".."},
      {"dir/..", "dir/.."},
      {".", "."},
      {"icons.", "icons"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_name_of(c.path), c.folder) << "path: " << c.path;
  }
}

TEST(FolderNameOf, HandlesArgumentsOfAnyLength) {
  const std::string long_name(5000, 'a');
  EXPECT_EQ(folder_name_of(long_name + ".ico"), long_name);
}

TEST(MemberName, DecimalIndexAndUpperCaseKind) {
  EXPECT_STREQ(member_name(0, MemberKind::ICO).c_str(), "ICON0.ICO");
  EXPECT_STREQ(member_name(1, MemberKind::PNG).c_str(), "ICON1.PNG");
  EXPECT_STREQ(member_name(10, MemberKind::PNG).c_str(), "ICON10.PNG");
  EXPECT_STREQ(member_name(65535, MemberKind::ICO).c_str(), "ICON65535.ICO");
  EXPECT_STREQ(member_name(4294967295u, MemberKind::PNG).c_str(), "ICON4294967295.PNG");
}

TEST(MemberPath, JoinsFolderAndNameWithTheHostsSeparator) {
  MemoryHost host;
  PathBuffer folder;
  ASSERT_TRUE(folder.assign("sub/icons"));
  PathBuffer path;
  ASSERT_TRUE(member_path(&path, folder, member_name(0, MemberKind::PNG), host));
  EXPECT_STREQ(path.c_str(), "sub/icons/ICON0.PNG");
}

TEST(PathBuffer, RefusesWhatDoesNotFit) {
  PathBuffer path;
  const std::string longest(PATH_BYTES, 'a');
  EXPECT_TRUE(path.assign(longest.c_str()));
  EXPECT_EQ(path.length(), PATH_BYTES);
  EXPECT_FALSE(path.append('b'));
  EXPECT_EQ(path.c_str(), longest);
  EXPECT_FALSE(path.assign((longest + "b").c_str()));
  EXPECT_TRUE(path.empty());
}

}  // namespace
