// Which file gathr replaces, and what that file keeps: the output is opened
// as the plain create opens it (links followed by the kernel's rules, its
// rules for shared folders applied, '/' alone separating), its name found
// without /proc, the file replaced keeps its owner, group and other names,
// and the new name reaches the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/disk_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_flag.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/tracer.h"

namespace {

const uid_t NOBODY = 65534;  // and nogroup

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

// A kernel setting (a file below /proc/sys) set for one test and put back
// after it: a setting the whole system shares is changed for no longer.
class KernelSetting {
 public:
  KernelSetting(const std::string& name, const std::string& value) : path_("/proc/sys/" + name) {
    std::ifstream(path_) >> before_;
    if (before_ != value && geteuid() == 0) {
      std::ofstream(path_) << value << "\n";
      changed_ = true;
    }
    std::string now;
    std::ifstream(path_) >> now;
    set_ = now == value;
  }
  ~KernelSetting() {
    if (changed_) {
      std::ofstream(path_) << before_ << "\n";
    }
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;

  // Whether the setting holds the value asked for.
  bool is_set() const { return set_; }
  // What it held before.
  const std::string& before() const { return before_; }

 private:
  const std::string path_;
  std::string before_;
  bool changed_ = false;
  bool set_ = false;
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
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED) << c.what;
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
  const KernelSetting protected_symlinks("fs/protected_symlinks", "1");
  if (!protected_symlinks.is_set()) {
    GTEST_SKIP() << "needs root to set the kernel's fs.protected_symlinks to 1 for the test (it is "
                 << protected_symlinks.before() << ")";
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

TEST_F(OutputFileTest, AFilePlantedInASharedFolderIsNotWritten) {
  REQUIRE_POSIX();
  const KernelSetting protected_regular("fs/protected_regular", "1");
  if (!protected_regular.is_set()) {
    GTEST_SKIP() << "needs root to set the kernel's fs.protected_regular to 1 for the test (it is "
                 << protected_regular.before() << ")";
  }
  // Someone else put a file that anyone may write at the icon's name in a
  // sticky, world-writable folder: the kernel refuses to create over it for
  // anyone but its owner, and gathr must not write it another way, or the
  // planter would own the user's icon.
  constexpr uid_t PLANTER = 4321;
  write_members("shared/app");
  scratch_.write("shared/app.ico", OLD_ICON);
  const std::string shared = scratch_.path("shared");
  const std::string planted = scratch_.path("shared/app.ico");
  RunOptions options = unprivileged();
  options.before_start = [&] {
    ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chown(planted.c_str(), PLANTER, PLANTER), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
  };
  EXPECT_EQ(gathr({"shared/app.ico"}, options), "Can't create the output file.\n");
  EXPECT_TRUE(read_file(planted) == OLD_ICON);
  EXPECT_EQ(stat_of("shared/app.ico").st_uid, PLANTER);
  for (const auto& [path, contents] : scratch_.files()) {
    EXPECT_EQ(path.find(".gathr-"), std::string::npos) << path << " left";
  }
}

TEST_F(OutputFileTest, ALinkedIconIsFoundWithoutProcAndBelowAFolderOutOfReach) {
  REQUIRE_POSIX();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to hide /proc and to run as another user";
  }
  // The shell writes through these links there; so must gathr. The icon's
  // folder and name are found from the folders on the way, not from /proc
  // or from the root down.
  const struct {
    const char* what;
    const char* link;
    const char* target;
    bool exists;
  } links[] = {
      {"a link to an icon", "app.ico", "real/target.ico", true},
      {"a link to no file yet", "new.ico", "real/made.ico", false},
  };
  const struct {
    const char* what;
    bool no_proc;
  } settings[] = {
      {"without /proc", true},
      {"run by another user below a folder that user cannot search", false},
  };
  for (const auto& setting : settings) {
    if (setting.no_proc && !can_mount_privately()) {
      std::printf("Skipped %s: no mount namespace of the test's own here.\n", setting.what);
      continue;
    }
    for (const auto& l : links) {
      const std::string what = std::string(l.what) + ", " + setting.what;
      Scratch scratch;
      const std::string home = setting.no_proc ? "" : "private/home/";
      if (l.exists) {
        scratch.write(home + l.target, OLD_ICON);
      } else {
        scratch.mkdir(home + "real");
      }
      const std::string folder = std::string(l.link).substr(0, std::string(l.link).size() - 4);
      scratch.write(home + folder + "/ICON0.ICO", single_ico(DIB16));
      scratch.write(home + folder + "/ICON1.PNG", PNG256.data);
      ASSERT_EQ(symlink(l.target, scratch.path(home + l.link).c_str()), 0);
      RunOptions options;
      options.no_proc = setting.no_proc;
      if (!setting.no_proc) {
        options = unprivileged();
        options.subdir = "private/home";
        const std::string inaccessible = scratch.path("private");
        options.before_start = [inaccessible] {
          ASSERT_EQ(chown(inaccessible.c_str(), 0, 0), 0);
          ASSERT_EQ(chmod(inaccessible.c_str(), 0700), 0);
        };
      }
      const RunResult result = run_program(Program::GATHR, {l.link}, scratch, options);
      EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED) << what;
      EXPECT_TRUE(read_file(scratch.path(home + l.target)) == ICON) << what;
      struct stat st;
      EXPECT_EQ(lstat(scratch.path(home + l.link).c_str(), &st), 0) << what;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << what << ": the link stays";
    }
  }
}

TEST_F(OutputFileTest, TheNewNameIsSyncedToTheDisk) {
  REQUIRE_POSIX();
  if (system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace (Debian package strace) to see the calls gathr makes";
  }
  // After the renaming, the folder that holds the new name is synced, or a
  // power cut could bring the old icon back after the report of success.
  write_members("team/icons");
  scratch_.write("team/icons.ico", OLD_ICON);
  RunOptions options;
  const std::string trace = scratch_.side() + "/trace";
  // LeakSanitizer, where the programs are built with it, cannot work under
  // a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.wrapper = {
      "env",
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0",
      "strace",
      "-f",
      "-y",
      "-o",
      trace,
      "-e",
      "trace=rename,renameat,renameat2,fsync,fdatasync"};
  EXPECT_EQ(gathr({"team/icons.ico"}, options), ICON_PACKED);
  EXPECT_TRUE(read_file(scratch_.path("team/icons.ico")) == ICON);
  std::istringstream calls(read_file(trace));
  const std::regex renaming(R"(renameat2?\(.*, "\.gathr-[^"]*", .*, "icons\.ico".*\) = 0)");
  const std::regex folder_synced("fsync\\(\\d+<" + scratch_.path("team") + ">\\) = 0");
  bool renamed = false;
  bool synced = false;
  for (std::string line; std::getline(calls, line);) {
    renamed = renamed || std::regex_search(line, renaming);
    synced = synced || (renamed && std::regex_search(line, folder_synced));
  }
  EXPECT_TRUE(renamed && synced) << "the calls:\n" << read_file(trace);
}

TEST_F(OutputFileTest, TheReplacedFileKeepsItsOwnerAndGroup) {
  REQUIRE_POSIX();
  REQUIRE_REWRITE_IN_PLACE(scratch_.path(""));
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
    EXPECT_EQ(gathr({"team/icons.ico"}, options), ICON_PACKED) << c.what;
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

TEST_F(OutputFileTest, WhereNothingCanBeMadeBesideTheIconItIsRewrittenInPlace) {
  REQUIRE_POSIX();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as a user whom the folders' permissions bind";
  }
  REQUIRE_REWRITE_IN_PLACE(scratch_.path(""));
  // The shell's `>` writes the icon; so does gathr, with its temporary file
  // where the user's members are. Where those take none either, nothing is
  // made, not even in the system's folder for temporary files, which a
  // reboot may empty while the new icon is the only one.
  const struct {
    const char* what;
    mode_t icon_folder_mode;
    bool packed;
  } cases[] = {
      {"the icon's folder closed", 0755, true},
      {"the icon folder closed too", 0555, false},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.write("d/icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("d/icons/ICON1.PNG", PNG256.data);
    scratch.write("d/icons.ico", OLD_ICON);
    scratch.mkdir("tmp");
    RunOptions options = unprivileged();
    options.wrapper = {"env", "TMPDIR=" + scratch.path("tmp")};
    options.before_start = [&] {
      ASSERT_EQ(chmod(scratch.path("d/icons").c_str(), c.icon_folder_mode), 0);
      ASSERT_EQ(chmod(scratch.path("d").c_str(), 0555), 0);
    };
    const RunResult result = run_program(Program::GATHR, {"d/icons.ico"}, scratch, options);
    chmod(scratch.path("d").c_str(), 0755);
    chmod(scratch.path("d/icons").c_str(), 0755);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
              c.packed ? ICON_PACKED : "Can't create the output file.\n")
        << c.what;
    EXPECT_TRUE(read_file(scratch.path("d/icons.ico")) == (c.packed ? ICON : OLD_ICON)) << c.what;
    EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>()) << c.what;
  }
}

TEST_F(OutputFileTest, ARenamingTheSystemRefusesFallsToTheRewrite) {
  REQUIRE_POSIX();
  REQUIRE_REWRITE_IN_PLACE(scratch_.path(""));
  if (!can_mount_privately()) {
    GTEST_SKIP() << "needs root and a kernel that gives it a mount namespace of its own";
  }
  // A single file mounted over the icon, as containers mount them: the
  // system refuses to rename anything onto it.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  write_members("d/icons");
  scratch_.write("d/icons.ico", OLD_ICON);
  scratch_.write("host.ico", OLD_ICON);
  const std::string icon = scratch_.path("d/icons.ico");
  ASSERT_EQ(mount(scratch_.path("host.ico").c_str(), icon.c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(gathr({"d/icons.ico"}), ICON_PACKED);
  EXPECT_TRUE(read_file(icon) == ICON);
  EXPECT_TRUE(read_file(scratch_.path("host.ico")) == ICON);
  EXPECT_EQ(temporaries_in(scratch_.files()), std::vector<std::string>());
  EXPECT_EQ(umount(icon.c_str()), 0);
}

TEST_F(OutputFileTest, ADiskWithoutRoomForTheRewriteLeavesTheOldIconWhole) {
  REQUIRE_POSIX();
  if (!can_mount_privately()) {
    GTEST_SKIP() << "needs root and a kernel that gives it a mount namespace of its own";
  }
  // An icon with a second name is rewritten in place. On a disk with room
  // for the members and the new icon but not for a second copy of it, the
  // run fails before the first byte of the old icon is written.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  scratch_.mkdir("d");
  const std::string disk = scratch_.path("d");
  ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2600k"), 0);
  const Bytes big = png_stream(256, 256, 1 << 20);
  scratch_.write("d/icons/ICON0.PNG", big);
  scratch_.write("d/icons.ico", OLD_ICON);
  ASSERT_EQ(link(scratch_.path("d/icons.ico").c_str(), scratch_.path("d/other.ico").c_str()), 0);
  // The complete icon is left beside it, and named.
  const std::string report = gathr({"d/icons.ico"});
  EXPECT_TRUE(read_file(scratch_.path("d/icons.ico")) == OLD_ICON);
  EXPECT_TRUE(read_file(scratch_.path("d/other.ico")) == OLD_ICON);
  const std::vector<std::string> left = temporaries_in(scratch_.files());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(report,
            "1 files found.\nIcon directory built.\nError writing the output file.\n"
            "There is no room to write over the icon, which is unchanged.\n"
            "The complete icon was left in " +
                left[0] + "\n");
  EXPECT_TRUE(read_file(scratch_.path(left[0])) ==
              ico_file({as_png_entry({0, 0, 0, 0, 0, 0, big})}));
  EXPECT_EQ(umount(disk.c_str()), 0);
}

TEST_F(OutputFileTest, AnAppendOnlyFolderKeepsTheTemporaryFileAndSaysWhere) {
  REQUIRE_POSIX();
  REQUIRE_REWRITE_IN_PLACE(scratch_.path(""));
  write_members("d/icons");
  scratch_.write("d/icons.ico", OLD_ICON);
  const FolderFlag append_only(scratch_.path("d"), FS_APPEND_FL);
  if (!append_only.is_set()) {
    GTEST_SKIP() << "needs root and a file system with append-only folders (chattr +a)";
  }
  // Nothing may be renamed or removed there: the icon is rewritten in
  // place, and the temporary file, which stays, is named.
  const std::string report = gathr({"d/icons.ico"});
  std::smatch match;
  ASSERT_TRUE(std::regex_match(report, match,
                               std::regex("2 files found\\.\nIcon directory built\\.\n"
                                          "Icon data sucessfully written\\.\n"
                                          "Could not remove the temporary file "
                                          "(d/\\.gathr-[0-9A-Za-z]{6})\n")))
      << report;
  EXPECT_TRUE(read_file(scratch_.path("d/icons.ico")) == ICON);
  EXPECT_TRUE(read_file(scratch_.path(match[1])) == ICON);
}

TEST_F(OutputFileTest, AFolderThatCanBeWrittenButNotReadIsSynced) {
  REQUIRE_POSIX();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as a user whom the folders' permissions bind";
  }
  // Mode 300: the user may make, rename and look up names there, not list
  // them; the new name is made durable through the file system it is on.
  write_members("d/icons");
  scratch_.write("d/icons.ico", OLD_ICON);
  RunOptions options = unprivileged();
  options.before_start = [&] { ASSERT_EQ(chmod(scratch_.path("d").c_str(), 0300), 0); };
  const std::string report = gathr({"d/icons.ico"}, options);
  chmod(scratch_.path("d").c_str(), 0755);
  EXPECT_EQ(report, ICON_PACKED);
  EXPECT_TRUE(read_file(scratch_.path("d/icons.ico")) == ICON);
  EXPECT_EQ(temporaries_in(scratch_.files()), std::vector<std::string>());
}

TEST_F(OutputFileTest, AReadOnlyIconBehindALinkIsMadeWritable) {
  REQUIRE_POSIX();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as a user whom the permission binds";
  }
  // The first run cannot write the icon, and leaves it writable for the
  // next; the link stays a link.
  write_members("app");
  scratch_.write("real.ico", OLD_ICON);
  link_at("app.ico", "real.ico");
  RunOptions first = unprivileged();
  first.before_start = [&] { ASSERT_EQ(chmod(scratch_.path("real.ico").c_str(), 0400), 0); };
  EXPECT_EQ(gathr({"app.ico"}, first), "Can't create the output file.\n");
  EXPECT_EQ(mode_of(scratch_.path("real.ico")), 0600);
  EXPECT_TRUE(read_file(scratch_.path("real.ico")) == OLD_ICON);
  EXPECT_TRUE(S_ISLNK(stat_of("app.ico").st_mode));
  EXPECT_EQ(gathr({"app.ico"}, unprivileged()), ICON_PACKED);
  EXPECT_TRUE(read_file(scratch_.path("real.ico")) == ICON);
  EXPECT_TRUE(S_ISLNK(stat_of("app.ico").st_mode));
}

TEST_F(OutputFileTest, OnAKernelWithoutFchmodat2TheIconIsMadeWritableAllTheSame) {
  REQUIRE_POSIX();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as a user whom the permission binds";
  }
  // Linux before 6.6 has no fchmodat2 (ENOSYS), and a seccomp filter that
  // does not know it may answer EPERM (older container runtimes, systemd's
  // SystemCallErrorNumber=EPERM): the icon is made writable through the
  // file opened for reading, else (a file nobody may read) by its name,
  // looked at just before. Each run fails (no icon folder), and ends by
  // making the icon writable.
  const struct {
    const char* what;
    mode_t mode;
    int error;
  } cases[] = {
      {"a read-only icon, no fchmodat2", 0400, ENOSYS},
      {"an icon nobody may read, no fchmodat2", 0200, ENOSYS},
      {"a read-only icon, fchmodat2 not permitted", 0400, EPERM},
      {"an icon nobody may read, fchmodat2 not permitted", 0200, EPERM},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.write("app.ico", OLD_ICON);
    RunOptions options = unprivileged();
    options.fchmodat2_error = c.error;
    options.before_start = [&] { ASSERT_EQ(chmod(scratch.path("app.ico").c_str(), c.mode), 0); };
    const RunResult result = run_program(Program::GATHR, {"app.ico"}, scratch, options);
    EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)),
              c.mode == 0400 ? "Can't create the output file.\n" : "Can't open directory app\n")
        << c.what;
    EXPECT_EQ(mode_of(scratch.path("app.ico")), 0600) << c.what;
    EXPECT_TRUE(read_file(scratch.path("app.ico")) == OLD_ICON) << c.what;
  }
}

TEST_F(OutputFileTest, ALongChainOfLinksIsFollowed) {
  REQUIRE_POSIX();
  // Twenty links of about 240 characters each, which the kernel follows:
  // the way to the icon is longer than any path, and only what is shown of
  // it may be cut.
  const std::string long_name(230, 'd');
  scratch_.mkdir(long_name);
  constexpr int LINKS = 20;
  for (int i = 0; i < LINKS; ++i) {
    const std::string next = i + 1 < LINKS ? "l" + std::to_string(i + 1) + ".ico" : "real.ico";
    link_at("l" + std::to_string(i) + ".ico", long_name + "/../" + next);
  }
  write_members("l0");
  scratch_.write("real.ico", OLD_ICON);
  EXPECT_EQ(gathr({"l0.ico"}), ICON_PACKED);
  EXPECT_TRUE(read_file(scratch_.path("real.ico")) == ICON);
  EXPECT_TRUE(S_ISLNK(stat_of("l0.ico").st_mode));
}

}  // namespace

namespace {

// How the icon is reached, and the path given for it.
struct WayToTheIcon {
  const char* name;
  std::string argument;
  // Links to make: where, and what each holds ("@" for the scratch folder's
  // absolute path).
  std::vector<std::pair<std::string, std::string>> links;
};

std::vector<WayToTheIcon> ways_to_the_icon() {
  // Three links of 2 KiB each (a relative way that stays where it is)
  // make a way longer than a path can be.
  std::string bounce;
  for (size_t i = 0; i < 1000; ++i) {
    bounce += "./";
  }
  return {
      {"direct", "real/icons.ico", {}},
      {"a relative link", "app.ico", {{"app.ico", "real/icons.ico"}}},
      {"a link in a subfolder", "sub/app.ico", {{"sub/app.ico", "../real/icons.ico"}}},
      {"an absolute link", "app.ico", {{"app.ico", "@/real/icons.ico"}}},
      {"a chain of links",
       "sub/app.ico",
       {{"sub/app.ico", "../mid.ico"},
        {"mid.ico", "sub/last.ico"},
        {"sub/last.ico", "../real/icons.ico"}}},
      {"a chain longer than a path",
       "sub/l0.ico",
       {{"sub/l0.ico", bounce + "l1.ico"},
        {"sub/l1.ico", bounce + "l2.ico"},
        {"sub/l2.ico", bounce + "l3.ico"},
        {"sub/l3.ico", "../real/icons.ico"}}},
  };
}

TEST(ShownPathTest, TheCompleteIconIsNamedByAPathThatLeadsToItHoweverTheIconIsReached) {
  REQUIRE_POSIX();
  const std::string refused = tracer_refused();
  if (!refused.empty()) {
    GTEST_SKIP() << refused;
  }
  // The icon has a second name, so it is rewritten in place; the room for
  // that is refused (or cannot be reserved on this disk), so the complete
  // icon is left beside the old one, and named. The name given leads to it
  // from where gathr ran.
  for (const WayToTheIcon& way : ways_to_the_icon()) {
    SCOPED_TRACE(way.name);
    Scratch scratch;
    scratch.write("real/icons.ico", OLD_ICON);
    ASSERT_EQ(link(scratch.path("real/icons.ico").c_str(), scratch.path("real/second.ico").c_str()),
              0);
    scratch.mkdir("sub");
    for (const auto& [at, target] : way.links) {
      const std::string held = target[0] == '@' ? scratch.path("") + target.substr(1) : target;
      ASSERT_EQ(symlink(held.c_str(), scratch.path(at).c_str()), 0) << at;
    }
    const std::string members = way.argument.substr(0, way.argument.size() - 4);
    scratch.write(members + "/ICON0.ICO", single_ico(DIB16));
    scratch.write(members + "/ICON1.PNG", PNG256.data);
    const SystemCall reservation = {"fallocate", 1};
    const RunResult result = run_program(Program::GATHR, {way.argument}, scratch,
                                         traced(scratch, {}, &reservation, "error=ENOSPC"));
    const std::string kept = "The complete icon was left in ";
    const size_t at = result.out.find(kept);
    ASSERT_NE(at, std::string::npos) << result.out;
    const size_t from = at + kept.size();
    const std::string shown = result.out.substr(from, result.out.find('\n', from) - from);
    EXPECT_TRUE(read_file(shown[0] == '/' ? shown : scratch.path(shown)) == ICON)
        << shown.substr(0, 200) << "... (" << shown.size() << " bytes) holds no complete icon";
    EXPECT_TRUE(read_file(scratch.path("real/icons.ico")) == OLD_ICON);
  }
}

}  // namespace
