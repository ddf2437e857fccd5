#include "common/names.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(member_name(0, MemberKind::ICO), "ICON0.ICO");
  EXPECT_EQ(member_name(1, MemberKind::PNG), "ICON1.PNG");
  EXPECT_EQ(member_name(10, MemberKind::PNG), "ICON10.PNG");
  EXPECT_EQ(member_name(65535, MemberKind::ICO), "ICON65535.ICO");
}

TEST(MemberPath, JoinsFolderAndName) {
  EXPECT_EQ(member_path("sub/icons", "ICON0.PNG"), "sub/icons/ICON0.PNG");
}
