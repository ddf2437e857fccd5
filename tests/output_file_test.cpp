// Which file gathr replaces, and what that file keeps: the output path is
// resolved as the kernel resolves it (links followed by its rules, '/' alone
// separating), and the file replaced keeps its owner, group and other names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

const Bytes OLD_ICON = ico_file({DIB32});
const Bytes ICON = ico_file({DIB16, PNG256});
const uid_t NOBODY = 65534;  // and nogroup

const char PACKED[] =
    "2 files found.\n"
    "Icon directory built.\n"
    "Icon data sucessfully written.\n";

class OutputFileTest : public ::testing::Test {
 protected:
  // Runs gathr with args; checks the exit status and returns what it printed
  // after the banner.
  std::string gathr(const std::vector<std::string>& args, RunOptions options = {}) {
    const RunResult result = run_program(Program::GATHR, args, scratch_, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    return after_banner(result.out, title_of(Program::GATHR));
  }

  // Fills folder with the members of ICON.
  void write_members(const std::string& folder) {
    scratch_.write(folder + "/ICON0.ICO", single_ico(DIB16));
    scratch_.write(folder + "/ICON1.PNG", PNG256.data);
  }

  void link_at(const std::string& rel, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), scratch_.path(rel).c_str()), 0) << rel;
  }

  struct stat stat_of(const std::string& rel) {
    struct stat st = {};
    EXPECT_EQ(lstat(scratch_.path(rel).c_str(), &st), 0) << rel;
    return st;
  }

  Scratch scratch_;
};

// Skips the test unless the programs under test are the POSIX ones.
#define REQUIRE_POSIX()                                                    \
  if (platform_under_test() != Platform::NATIVE) {                         \
    GTEST_SKIP() << "links, owners and the kernel's rules are POSIX ones"; \
  }

TEST_F(OutputFileTest, LinksLeadWhereTheKernelTakesThem) {
  REQUIRE_POSIX();
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // path, target
    const char* argument;
    const char* replaced;  // the file the kernel reaches
  } cases[] = {
      // A backslash is part of a POSIX name, not a separator.
      {"a link whose name holds a backslash", {{"d/l\\x.ico", "t.ico"}}, "d/l\\x.ico", "d/t.ico"},
      {"a relative target through a linked folder",
       {{"d/in", "deep/er"}, {"d/deep/er/x.ico", "../t.ico"}},
       "d/in/x.ico",
       "d/deep/t.ico"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.mkdir("d/deep/er");
    scratch.write("d/t.ico", OLD_ICON);
    scratch.write("d/deep/t.ico", OLD_ICON);
    for (const auto& [path, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), scratch.path(path).c_str()), 0) << path;
    }
    const std::string argument = c.argument;
    const std::string folder = argument.substr(0, argument.size() - 4);
    scratch.write(folder + "/ICON0.ICO", single_ico(DIB16));
    scratch.write(folder + "/ICON1.PNG", PNG256.data);
    const RunResult result = run_program(Program::GATHR, {argument}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), PACKED) << c.what;
    for (const char* file : {"d/t.ico", "d/deep/t.ico"}) {
      EXPECT_TRUE(read_file(scratch.path(file)) ==
                  (file == std::string(c.replaced) ? ICON : OLD_ICON))
          << c.what << ": " << file;
    }
    struct stat st;
    EXPECT_EQ(lstat(scratch.path(c.links[c.links.size() - 1].first).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link stays";
  }
}

TEST_F(OutputFileTest, ALinkTheKernelDoesNotFollowIsNotFollowed) {
  REQUIRE_POSIX();
  if (!can_mount_privately()) {
    GTEST_SKIP() << "needs root and a mount namespace of the test's own (to mount a folder "
                    "nosymfollow)";
  }
  // In a folder mounted nosymfollow, the kernel follows no link; readlink
  // still reads them.
  scratch_.write("victim.ico", OLD_ICON);
  write_members("shared/icons");
  link_at("shared/icons.ico", "../victim.ico");
  RunOptions options;
  options.no_links_followed = "shared";
  EXPECT_EQ(gathr({"shared/icons.ico"}, options), "Can't create the output file.\n");
  EXPECT_TRUE(read_file(scratch_.path("victim.ico")) == OLD_ICON);
}

TEST_F(OutputFileTest, ALinkPlantedInASharedFolderIsNotFollowed) {
  REQUIRE_POSIX();
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  setting >> protected_symlinks;
  if (protected_symlinks != 1 || geteuid() != 0) {
    GTEST_SKIP() << "needs root and the kernel's fs.protected_symlinks at 1 (it is "
                 << protected_symlinks << " here)";
  }
  // Another user's link in a sticky, world-writable folder: the kernel does
  // not follow it for anyone but that user.
  scratch_.write("victim.ico", OLD_ICON);
  write_members("shared/icons");
  chmod(scratch_.path("shared").c_str(), 01777);
  link_at("shared/icons.ico", "../victim.ico");
  ASSERT_EQ(lchown(scratch_.path("shared/icons.ico").c_str(), NOBODY, NOBODY), 0);
  EXPECT_EQ(gathr({"shared/icons.ico"}), "Can't create the output file.\n");
  EXPECT_TRUE(read_file(scratch_.path("victim.ico")) == OLD_ICON);
}

TEST_F(OutputFileTest, TheReplacedFileKeepsItsOwnerAndGroup) {
  REQUIRE_POSIX();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files to another user";
  }
  write_members("team/icons");
  scratch_.write("team/icons.ico", OLD_ICON);
  chmod(scratch_.dir().c_str(), 0777);
  chmod(scratch_.path("team").c_str(), 0777);
  const struct {
    const char* what;
    bool run_as_nobody;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      // Root can give the new file the old one's owner and group.
      {"root repacks nobody's icon", false, NOBODY, 0644},
      // Nobody may write root's icon through its group, but not give a file
      // away: the old file is rewritten in place.
      {"nobody repacks root's icon, writable by its group", true, 0, 0664},
  };
  for (const auto& c : cases) {
    scratch_.write("team/icons.ico", OLD_ICON);
    RunOptions options;
    options.unprivileged = c.run_as_nobody;
    const std::string icon = scratch_.path("team/icons.ico");
    options.before_start = [&] {
      ASSERT_EQ(chown(icon.c_str(), c.owner, NOBODY), 0);
      ASSERT_EQ(chmod(icon.c_str(), c.mode), 0);
    };
    EXPECT_EQ(gathr({"team/icons.ico"}, options), PACKED) << c.what;
    EXPECT_TRUE(read_file(icon) == ICON) << c.what;
    const struct stat st = stat_of("team/icons.ico");
    EXPECT_EQ(st.st_uid, c.owner) << c.what;
    EXPECT_EQ(st.st_gid, NOBODY) << c.what;
    // The owner's permission stays read and write; what else the mode
    // allows is the owner's to say.
    EXPECT_EQ(st.st_mode & 0600, 0600u) << c.what;
    for (const auto& [path, contents] : scratch_.files()) {
      EXPECT_EQ(path.find(".gathr-"), std::string::npos) << c.what << ": " << path << " left";
    }
  }
}

}  // namespace
