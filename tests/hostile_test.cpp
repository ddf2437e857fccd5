// splayr and gathr against what a hostile or careless user puts in their
// way: FIFOs and devices, links, folders where files belong, names as long as
// the file system allows, arguments longer than the host takes, and a closed
// standard output. Nothing may hang, nothing outside the icon and its folder
// may change, and no message may land in a file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/folder_watch.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/tools.h"

namespace {

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform_under_test() != Platform::NATIVE) {
      GTEST_SKIP() << "FIFOs, links and closed descriptors are made with POSIX calls";
    }
  }

  // Runs program with args; checks the exit status and returns what it
  // printed after the banner.
  std::string run(Program program, const std::vector<std::string>& args, RunOptions options = {}) {
    const RunResult result = run_program(program, args, scratch_, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    return options.closed_output ? "" : after_banner(result.out, title_of(program));
  }

  // Fills folder with the members of ICON.
  void write_members(const std::string& folder) {
    scratch_.write(folder + "/ICON0.ICO", single_ico(DIB16));
    scratch_.write(folder + "/ICON1.PNG", PNG256.data);
  }

  void fifo(const std::string& rel) {
    ASSERT_EQ(mkfifo(scratch_.path(rel).c_str(), 0644), 0) << rel;
  }

  void link_at(const std::string& rel, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), scratch_.path(rel).c_str()), 0) << rel;
  }

  bool is_link(const std::string& rel) {
    struct stat st;
    return lstat(scratch_.path(rel).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  Scratch scratch_;
};

TEST_F(HostileTest, FinalPermissionNeverLandsOnAFolderOrFifoAndGoesWhereALinkLeads) {
  write_members("icons");
  chmod(scratch_.path("icons").c_str(), 0755);
  chmod(scratch_.dir().c_str(), 0777);
  EXPECT_EQ(run(Program::GATHR, {"icons"}), "Can't create the output file.\n");
  EXPECT_EQ(mode_of(scratch_.path("icons")), 0755);
  EXPECT_EQ(run(Program::GATHR, {"."}), "Can't create the output file.\n");
  EXPECT_EQ(mode_of(scratch_.dir()), 0777);

  fifo("fifo.ico");
  EXPECT_EQ(run(Program::GATHR, {"fifo.ico"}), "Can't create the output file.\n");
  EXPECT_EQ(mode_of(scratch_.path("fifo.ico")), 0644);

  // A failed run leaves what a link leads to as it was, but for the
  // permission every run gives the icon.
  scratch_.write("target.ico", OLD_ICON);
  chmod(scratch_.path("target.ico").c_str(), 0640);
  link_at("link.ico", "target.ico");
  EXPECT_EQ(run(Program::GATHR, {"link.ico"}), "Can't open directory link\n");
  EXPECT_EQ(mode_of(scratch_.path("target.ico")), 0600);
  EXPECT_EQ(read_file(scratch_.path("target.ico")), OLD_ICON);
  EXPECT_TRUE(is_link("link.ico"));
}

// A process blocked in opening a FIFO for writing, as a writer waits for its
// reader: an open of the FIFO for reading releases it.
class BlockedWriter {
 public:
  // flags O_RDONLY makes it a reader, which an open for writing releases.
  explicit BlockedWriter(const std::string& fifo, int flags = O_WRONLY) : pid_(fork()) {
    if (pid_ == 0) {
      _exit(open(fifo.c_str(), flags) >= 0 ? 0 : 1);
    }
  }
  ~BlockedWriter() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Returns whether it is still waiting, a moment after it could have been
  // released.
  bool still_blocked() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return waitpid(pid_, nullptr, WNOHANG) == 0;
  }

 private:
  const pid_t pid_;
};

TEST_F(HostileTest, FifosAreNeverOpened) {
  fifo("icons.ico");
  {
    BlockedWriter writer(scratch_.path("icons.ico"));
    EXPECT_EQ(run(Program::SPLAYR, {"icons.ico"}), "Can't open the input file.\n");
    EXPECT_TRUE(writer.still_blocked()) << "splayr opened the FIFO it was given";
  }
  // A FIFO member is a member that cannot be opened: it ends the count.
  write_members("pack");
  fifo("pack/ICON2.PNG");
  scratch_.write("pack/ICON3.PNG", PNG48.data);
  BlockedWriter writer(scratch_.path("pack/ICON2.PNG"));
  EXPECT_EQ(run(Program::GATHR, {"pack.ico"}), ICON_PACKED);
  EXPECT_EQ(read_file(scratch_.path("pack.ico")), ICON);
  EXPECT_TRUE(writer.still_blocked()) << "gathr opened a FIFO member";
}

TEST_F(HostileTest, AFifoSwappedInAfterTheFirstLookIsNeverOpened) {
  // Another process renames a FIFO over the icon just after gathr has
  // looked at it: what gathr opens for writing is the file it looked at,
  // found again by its folder and name, or nothing.
  write_members("icons");
  scratch_.write("icons.ico", OLD_ICON);
  fifo("fifo");
  BlockedWriter reader(scratch_.path("fifo"), O_RDONLY);
  const char* asan = getenv("ASAN_OPTIONS");
  RunOptions options;
  options.wrapper = {
      "env", std::string("LD_PRELOAD=") + NAME_SWAPPER_PATH, "ICONTOOLS_SWAP_PATH=icons.ico",
      "ICONTOOLS_SWAP_WITH=fifo",
      // The shim is no sanitized library, and needs to be.
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
  EXPECT_EQ(run(Program::GATHR, {"icons.ico"}, options), "Can't create the output file.\n");
  EXPECT_TRUE(reader.still_blocked()) << "gathr opened the FIFO swapped in for its icon";
  EXPECT_FALSE(is_link("icons.ico"));
  for (const auto& [path, contents] : scratch_.files()) {
    EXPECT_EQ(path.find(".gathr-"), std::string::npos) << path << " left";
  }
}

TEST_F(HostileTest, DevicesAreNeverOpened) {
  // A device is opened only to be looked at by a program that opens before
  // it looks: a watch on the device node sees every open.
  struct stat st;
  if (geteuid() != 0 || mknod(scratch_.path("probe").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      stat(scratch_.path("probe").c_str(), &st) != 0) {
    GTEST_SKIP() << "needs root to make a device node (the null device) in the scratch folder";
  }
  const struct {
    const char* what;
    Program program;
    const char* device;
    const char* argument;
    const char* report;
  } cases[] = {
      {"the icon to extract", Program::SPLAYR, "dev.ico", "dev.ico",
       "Can't open the input file.\n"},
      {"a member to pack", Program::GATHR, "pack/ICON0.PNG", "pack.ico", "No files found.\n"},
      {"the icon to write", Program::GATHR, "dev.ico", "dev.ico",
       "Can't create the output file.\n"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.mkdir("pack");
    scratch.mkdir("dev");
    const std::string device = scratch.path(c.device);
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << c.what;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, device.c_str(), IN_OPEN), 0) << c.what;
    const RunResult result = run_program(c.program, {c.argument}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(c.program)), c.report) << c.what;
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << c.what << ": the device was opened";
    close(watch);
  }
}

TEST_F(HostileTest, WhatStandsAtAMembersNameIsReplacedNotWrittenThrough) {
  scratch_.write("icons.ico", ICON);
  scratch_.mkdir("icons");
  fifo("icons/ICON0.ICO");
  scratch_.write("outside.txt", "not an icon");
  link_at("icons/ICON1.PNG", "../outside.txt");
  EXPECT_EQ(run(Program::SPLAYR, {"icons.ico"}), ICON_EXTRACTED);
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", ICON},
                                     {"icons/", ""},
                                     {"icons/ICON0.ICO", single_ico(DIB16)},
                                     {"icons/ICON1.PNG", PNG256.data},
                                     {"outside.txt", "not an icon"}}));
  EXPECT_TRUE(has_final_permission(scratch_.path("icons/ICON0.ICO")));
}

TEST_F(HostileTest, FolderAtAMembersNameIsRefused) {
  scratch_.write("icons.ico", ICON);
  scratch_.mkdir("icons/ICON1.PNG");
  EXPECT_EQ(run(Program::SPLAYR, {"icons.ico"}),
            "This file contains 2 icons.\n"
            "Extracting 0 16x16 16color 4bpp 296 bytes DIB\n"
            "Extracting 1 256x256 hicolor 32bpp 1000 bytes PNG\n"
            "Can't create file ICON1.PNG\n");
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", ICON},
                                     {"icons/", ""},
                                     {"icons/ICON0.ICO", single_ico(DIB16)},
                                     {"icons/ICON1.PNG/", ""}}));
}

TEST_F(HostileTest, OutputLinkStaysAndItsTargetIsReplaced) {
  write_members("icons");
  scratch_.write("real/target.ico", OLD_ICON);
  link_at("icons.ico", "real/target.ico");
  EXPECT_EQ(run(Program::GATHR, {"icons.ico"}), ICON_PACKED);
  EXPECT_TRUE(is_link("icons.ico"));
  EXPECT_EQ(read_file(scratch_.path("real/target.ico")), ICON);
  EXPECT_TRUE(has_final_permission(scratch_.path("real/target.ico")));
  // Nothing else is left beside the target.
  EXPECT_EQ(scratch_.files(), (Files{{"icons.ico", ICON},
                                     {"icons/", ""},
                                     {"icons/ICON0.ICO", single_ico(DIB16)},
                                     {"icons/ICON1.PNG", PNG256.data},
                                     {"real/", ""},
                                     {"real/target.ico", ICON}}));
}

TEST_F(HostileTest, ADanglingOutputLinkLeadsToANewOutput) {
  link_at("icons.ico", "real/new.ico");
  scratch_.mkdir("real");
  // The file is created where the link leads, as the shell's "> icons.ico"
  // creates it, and a failed run leaves it empty, as any new output.
  EXPECT_EQ(run(Program::GATHR, {"icons.ico"}), "Can't open directory icons\n");
  EXPECT_EQ(read_file(scratch_.path("real/new.ico")), "");
  write_members("icons");
  EXPECT_EQ(run(Program::GATHR, {"icons.ico"}), ICON_PACKED);
  EXPECT_TRUE(is_link("icons.ico"));
  EXPECT_EQ(read_file(scratch_.path("real/new.ico")), ICON);
}

TEST_F(HostileTest, AFolderThatIsALinkIsFollowed) {
  // Folders kept elsewhere and linked in, a common layout: the members go
  // where the link leads, as the system follows it, and come from there.
  scratch_.write("work/app.ico", ICON);
  scratch_.mkdir("assets/app");
  link_at("work/app", "../assets/app");
  EXPECT_EQ(run(Program::SPLAYR, {"work/app.ico"}), ICON_EXTRACTED);
  EXPECT_EQ(read_file(scratch_.path("assets/app/ICON0.ICO")), single_ico(DIB16));
  EXPECT_EQ(read_file(scratch_.path("assets/app/ICON1.PNG")), PNG256.data);
  scratch_.write("work/app.ico", OLD_ICON);
  EXPECT_EQ(run(Program::GATHR, {"work/app.ico"}), ICON_PACKED);
  EXPECT_EQ(read_file(scratch_.path("work/app.ico")), ICON);
  EXPECT_TRUE(is_link("work/app"));
}

TEST_F(HostileTest, NamesAsLongAsTheFileSystemAllowsRoundTrip) {
  // 255 bytes, the longest name most file systems take.
  const std::string stem(251, 'n');
  scratch_.write(stem + ".ico", ICON);
  EXPECT_EQ(run(Program::SPLAYR, {stem + ".ico"}), ICON_EXTRACTED);
  ASSERT_EQ(unlink(scratch_.path(stem + ".ico").c_str()), 0);
  EXPECT_EQ(run(Program::GATHR, {stem + ".ico"}), ICON_PACKED);
  EXPECT_EQ(read_file(scratch_.path(stem + ".ico")), ICON);
}

TEST_F(HostileTest, ClosedStandardOutputNeverLandsInAFile) {
  // Enough members, each with its warning, that messages cannot wait in a
  // buffer until the icon is complete.
  std::vector<Image> images;
  for (int i = 0; i < 300; ++i) {
    images.push_back(as_png_entry({0, 0, 0, 0, 0, 0, png_stream(16, 16, i % 7)}));
    scratch_.write("icons/ICON" + std::to_string(i) + ".PNG", images.back().data);
  }
  run(Program::GATHR, {"icons.ico"}, output_closed());
  EXPECT_EQ(read_file(scratch_.path("icons.ico")), ico_file(images));
  ASSERT_EQ(unlink(scratch_.path("icons.ico").c_str()), 0);
  scratch_.write("again.ico", ICON);
  run(Program::SPLAYR, {"again.ico"}, output_closed());
  EXPECT_EQ(read_file(scratch_.path("again/ICON0.ICO")), single_ico(DIB16));
  EXPECT_EQ(read_file(scratch_.path("again/ICON1.PNG")), PNG256.data);
}

TEST_F(HostileTest, EachStandardDescriptorClosedInTurnChangesNothingSaidOrMade) {
  // Standard input, output or error closed, as `program <&-` leaves it: the
  // first file a run opens takes that descriptor, and is still only that
  // file. Both programs do what they do with all three open, and nothing
  // they say lands in a file.
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    Scratch scratch;
    scratch.write("icons.ico", OLD_ICON);
    scratch.write("icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("icons/ICON1.PNG", PNG256.data);
    RunOptions options;
    options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" " + std::to_string(closed) + "<&-"};
    const RunResult packed = run_program(Program::GATHR, {"icons.ico"}, scratch, options);
    EXPECT_EQ(packed.status, 0);
    EXPECT_TRUE(read_file(scratch.path("icons.ico")) == ICON);
    scratch.write("again.ico", ICON);
    const RunResult extracted = run_program(Program::SPLAYR, {"again.ico"}, scratch, options);
    EXPECT_EQ(extracted.status, 0);
    if (closed != 1) {
      EXPECT_EQ(after_banner(packed.out, title_of(Program::GATHR)), ICON_PACKED);
      EXPECT_EQ(after_banner(extracted.out, title_of(Program::SPLAYR)), ICON_EXTRACTED);
    }
    EXPECT_EQ(scratch.files(), (Files{{"icons.ico", ICON},
                                      {"icons/", ""},
                                      {"icons/ICON0.ICO", single_ico(DIB16)},
                                      {"icons/ICON1.PNG", PNG256.data},
                                      {"again.ico", ICON},
                                      {"again/", ""},
                                      {"again/ICON0.ICO", single_ico(DIB16)},
                                      {"again/ICON1.PNG", PNG256.data}}));
  }
}

TEST_F(HostileTest, TheFirstFileOpenedWithStandardOutputClosedIsNoOutput) {
  // A new icon is the first file gathr opens for writing: were it given
  // standard output's descriptor, what gathr says would land in it, and a
  // run that fails leaves it.
  for (const bool refused : {true, false}) {
    Scratch scratch;
    scratch.write("icons/ICON0.PNG", refused ? "not a PNG stream" : PNG48.data);
    const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch, output_closed());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(scratch.path("icons.ico")), refused ? "" : ico_file({PNG48})) << refused;
  }
}

TEST_F(HostileTest, TheIconFolderIsMadeAsTheUmaskAllows) {
  // Its members are the user's alone, whatever the mask.
  for (const char* mask : {"022", "077"}) {
    Scratch scratch;
    scratch.write("icons.ico", ICON);
    RunOptions options;
    options.wrapper = {"sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""};
    const RunResult result = run_program(Program::SPLAYR, {"icons.ico"}, scratch, options);
    EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), ICON_EXTRACTED) << mask;
    EXPECT_EQ(mode_of(scratch.path("icons")), 0777 & ~std::stoi(mask, nullptr, 8)) << mask;
    EXPECT_EQ(mode_of(scratch.path("icons/ICON0.ICO")), 0600) << mask;
    EXPECT_EQ(mode_of(scratch.path("icons/ICON1.PNG")), 0600) << mask;
  }
}

TEST_F(HostileTest, MembersAreTheUsersAloneWhateverTheFoldersDefaultAcl) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "POSIX ACLs";
  }
  if (!have_tool("setfacl")) {
    GTEST_SKIP() << "needs setfacl (Debian package acl)";
  }
  // A default ACL on the icon folder takes the umask's place for what is
  // made in it: members made there as user::r-- would stop the next run.
  for (const char* acl : {"u::r--,g::---,o::---", "u::rwx,g::rwx,o::rwx"}) {
    Scratch scratch;
    scratch.write("icons.ico", ICON);
    scratch.mkdir("icons");
    std::string out;
    if (shell("setfacl -d -m " + std::string(acl) + " " + quoted(scratch.path("icons")) + " 2>&1",
              &out) != 0) {
      GTEST_SKIP() << "the scratch folder's file system takes no ACL: " << out;
    }
    for (int run = 0; run < 2; ++run) {
      const RunResult result = run_program(Program::SPLAYR, {"icons.ico"}, scratch);
      EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), ICON_EXTRACTED) << acl;
      EXPECT_EQ(mode_of(scratch.path("icons/ICON0.ICO")), 0600) << acl;
      EXPECT_EQ(mode_of(scratch.path("icons/ICON1.PNG")), 0600) << acl;
    }
  }
}

// Removes the tree name in the folder parent, however deep, by descriptors:
// paths to its depths may be too long for the system to take.
void remove_tree_at(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parent, name.c_str(), 0);
    return;
  }
  DIR* listing = fdopendir(fd);
  std::vector<std::string> names;
  while (const dirent* entry = listing == nullptr ? nullptr : readdir(listing)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") {
      names.push_back(entry_name);
    }
  }
  for (const std::string& inner : names) {
    remove_tree_at(dirfd(listing), inner);
  }
  closedir(listing);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Reads the file name in the folder fd.
Bytes read_at(int fd, const std::string& name) {
  Bytes contents;
  const int file = openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  for (ssize_t got; file >= 0 && (got = read(file, buffer, sizeof buffer)) > 0;) {
    contents.append(buffer, static_cast<size_t>(got));
  }
  if (file >= 0) {
    close(file);
  }
  return contents;
}

TEST(LongPaths, AFolderAtTheSystemsLimitTakesEveryMember) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "the POSIX limit of 4095 bytes to a path";
  }
  // Sixteen folders of 250 bytes each, then an icon name of 74: an argument
  // of 4090 bytes, whose folder and a member's name in it make more than
  // the system takes as one path.
  Scratch scratch;
  const std::string level(250, 'd');
  std::string argument;
  int folder = open(scratch.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(mkdirat(folder, level.c_str(), 0755), 0);
    const int inner = openat(folder, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = inner;
    argument += level + "/";
  }
  const std::string stem(70, 'i');
  argument += stem + ".ico";
  ASSERT_EQ(argument.size(), 4090u);
  const int icon = openat(folder, (stem + ".ico").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(write(icon, ICON.data(), ICON.size()), static_cast<ssize_t>(ICON.size()));
  close(icon);

  RunResult result = run_program(Program::SPLAYR, {argument}, scratch);
  EXPECT_EQ(after_banner(result.out, title_of(Program::SPLAYR)), ICON_EXTRACTED);
  const int members = openat(folder, stem.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_TRUE(read_at(members, "ICON0.ICO") == single_ico(DIB16));
  EXPECT_TRUE(read_at(members, "ICON1.PNG") == PNG256.data);
  close(members);
  ASSERT_EQ(unlinkat(folder, (stem + ".ico").c_str(), 0), 0);
  result = run_program(Program::GATHR, {argument}, scratch);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED);
  EXPECT_TRUE(read_at(folder, stem + ".ico") == ICON);
  close(folder);

  const int top = open(scratch.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  remove_tree_at(top, level);
  close(top);
}

// Arguments longer than the host can open are refused before anything is
// made; DOS's command line cannot hold one.
TEST(LongArguments, ArgumentsLongerThanTheHostTakesAreRefused) {
  if (dos_build()) {
    GTEST_SKIP() << "the DOS command line holds no argument longer than a DOS path";
  }
  const std::string name = std::string(5000, 'a') + ".ico";
  for (const Program program : {Program::SPLAYR, Program::GATHR}) {
    Scratch scratch;
    const RunResult result = run_program(program, {name}, scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(after_banner(result.out, title_of(program)), "The path is too long.\n");
    EXPECT_EQ(scratch.files(), Files{});
  }
}

// Returns a DOS path of length bytes, made of short-name folders and ending
// in ICONS.ICO (or ICON.ICO), with backslashes; stores it with slashes in
// host_path.
std::string dos_path_of_length(size_t length, std::string* host_path) {
  // Folders of eight characters and a separator, the first shorter to fit:
  // at least one character and its separator.
  const std::string name = (length - 9) % 9 == 1 ? "ICON.ICO" : "ICONS.ICO";
  std::string path;
  size_t left = length - name.size();
  const size_t first = left % 9;
  if (first > 0) {
    path += std::string(first - 1, 'F') + "\\";
    left -= first;
  }
  for (char folder = 'A'; left > 0; ++folder, left -= 9) {
    path += std::string(8, folder) + "\\";
  }
  path += name;
  *host_path = path;
  std::replace(host_path->begin(), host_path->end(), '\\', '/');
  return path;
}

TEST(LongArguments, DosRefusesUpFrontWhatDosCannotTake) {
  if (!dos_build()) {
    GTEST_SKIP() << "DOS's limit on a full path";
  }
  // Without long-name services DOS takes a full path of 79 characters: the
  // drive, the current folder, the argument's folder and the longest member
  // name (ICON9999.ICO) in it. From the root, an argument of 67 characters
  // is the longest; from C:\SUB, one of 63. Past that, nothing is made.
  // With them, 255 characters (the most DOSBox-X takes, where Windows takes
  // 259) and ICON65535.ICO: the current folder is deep enough that the
  // argument fits a DOS command line (126 characters). There the icon has
  // twelve images, so that the members past ICON9 meet the limit first: by
  // one or by four past the longest, their paths are 256 to 259 long.
  const size_t limit = dos_long_names() ? 255 : 79;
  const size_t longest_member = dos_long_names() ? 13 : 12;
  const std::string deep_folder = std::string(50, 'a') + "/" + std::string(50, 'b') + "/" +
                                  std::string(50, 'c') + "/" + std::string(50, 'd');
  const std::vector<std::string> subdirs = dos_long_names() ? std::vector<std::string>{deep_folder}
                                                            : std::vector<std::string>{"", "SUB"};
  const size_t images = dos_long_names() ? 12 : 1;
  const Bytes icon = ico_file(std::vector<Image>(images, DIB16));
  std::string extracted_report = "This file contains " + std::to_string(images) + " icons.\n";
  for (size_t n = 0; n < images; ++n) {
    extracted_report += "Extracting " + std::to_string(n) + " 16x16 16color 4bpp 296 bytes DIB\n";
  }
  extracted_report += "\nDone!\n";
  const std::string packed_report = std::to_string(images) +
                                    " files found.\nIcon directory built.\nIcon data "
                                    "sucessfully written.\n";
  for (const std::string& subdir : subdirs) {
    const size_t start = subdir.empty() ? 3 : 3 + subdir.size() + 1;
    const size_t longest = limit - longest_member - 1 - start + 4;
    // Past the longest: by one, by four, and by enough that even ICON0.ICO
    // does not fit, which DOSBox's own limit (a little past DOS's) refuses
    // as well.
    for (const size_t length : {longest, longest + 1, longest + 4, limit - start - 2}) {
      Scratch scratch;
      std::string host_path;
      const std::string argument = dos_path_of_length(length, &host_path);
      ASSERT_EQ(argument.size(), length);
      const std::string at = subdir.empty() ? host_path : subdir + "/" + host_path;
      scratch.write(at, icon);
      RunOptions options;
      options.subdir = subdir;
      const RunResult extracted = run_program(Program::SPLAYR, {argument}, scratch, options);
      const RunResult packed = run_program(Program::GATHR, {argument}, scratch, options);
      const std::string folder = at.substr(0, at.size() - 4);
      if (length == longest) {
        EXPECT_EQ(after_banner(extracted.out, title_of(Program::SPLAYR)), extracted_report)
            << argument;
        EXPECT_EQ(after_banner(packed.out, title_of(Program::GATHR)), packed_report) << argument;
        EXPECT_TRUE(read_file(scratch.path(at)) == icon) << argument;
      } else {
        EXPECT_EQ(after_banner(extracted.out, title_of(Program::SPLAYR)), "The path is too long.\n")
            << argument;
        EXPECT_EQ(after_banner(packed.out, title_of(Program::GATHR)), "The path is too long.\n")
            << argument;
        // Nothing made: no folder, the icon as it was.
        EXPECT_EQ(mode_of(scratch.path(folder)), -1) << argument;
        EXPECT_TRUE(read_file(scratch.path(at)) == icon) << argument;
      }
    }
  }
}

}  // namespace

namespace {

// Points the link icons at b, in one rename, once the file a/ICON0.PNG
// meets event (IN_ACCESS: read; IN_MODIFY: written) for the first time;
// swapped tells whether it did.
std::unique_ptr<FolderWatch> swap_folder_link(const Scratch& scratch, uint32_t event,
                                              bool* swapped) {
  const std::string link = scratch.path("icons.new");
  const std::string icons = scratch.path("icons");
  return std::make_unique<FolderWatch>(
      scratch.path("a"), event, [link, icons, swapped](const std::string& name) {
        if (name != "ICON0.PNG") {
          return false;
        }
        *swapped = symlink("b", link.c_str()) == 0 && rename(link.c_str(), icons.c_str()) == 0;
        return true;
      });
}

TEST(FolderLinkTest, AFolderReachedThroughALinkChangedMidRunIsTheOneOpened) {
  if (dos_build()) {
    GTEST_SKIP() << "DOS has no links";
  }
  // The folder icons is a link to a, pointed at b while the first member,
  // 64 MB, is read or written: every member is still the folder a's, as
  // the run opened it, and nothing of b's is touched.
  const Bytes big = png_stream(256, 256, 64 << 20);
  const Bytes icon = ico_file({as_png_entry({0, 0, 0, 0, 0, 0, big}), DIB16});
  {
    Scratch scratch;
    scratch.write("icons.ico", icon);
    scratch.mkdir("a");
    scratch.write("b/ICON0.PNG", PNG256.data);
    ASSERT_EQ(symlink("a", scratch.path("icons").c_str()), 0);
    bool swapped = false;
    const auto watch = swap_folder_link(scratch, IN_MODIFY, &swapped);
    const RunResult result = run_program(Program::SPLAYR, {"icons.ico"}, scratch);
    ASSERT_TRUE(watch->done() && swapped) << "the member was never written";
    EXPECT_NE(result.out.find("\nDone!\n"), std::string::npos) << result.out;
    EXPECT_TRUE(read_file(scratch.path("a/ICON0.PNG")) == big);
    EXPECT_TRUE(read_file(scratch.path("a/ICON1.ICO")) == single_ico(DIB16));
    const Files files = scratch.files();
    EXPECT_TRUE(files.count("b/ICON0.PNG") == 1 && files.at("b/ICON0.PNG") == PNG256.data)
        << "the other folder's member was changed or removed";
    EXPECT_EQ(files.count("b/ICON1.ICO"), 0u);
  }
  {
    Scratch scratch;
    scratch.write("a/ICON0.PNG", big);
    scratch.write("a/ICON1.ICO", single_ico(DIB16));
    scratch.write("b/ICON0.PNG", PNG256.data);
    scratch.write("b/ICON1.ICO", single_ico(DIB32));
    ASSERT_EQ(symlink("a", scratch.path("icons").c_str()), 0);
    bool swapped = false;
    const auto watch = swap_folder_link(scratch, IN_ACCESS, &swapped);
    const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch);
    ASSERT_TRUE(watch->done() && swapped) << "the member was never read";
    EXPECT_NE(result.out.find("sucessfully"), std::string::npos) << result.out;
    EXPECT_TRUE(read_file(scratch.path("icons.ico")) == icon)
        << "the icon is not the one folder a's members make";
  }
}

}  // namespace
