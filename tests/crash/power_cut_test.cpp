// What a power cut leaves, at any moment of a run of the real programs (or
// of any command): the run works on disks of a recording file system in
// user space (tests/crash/recorder.cpp), which passes every call through
// to folders of the real disk and records each change and each sync in
// order; then every state the weakest model POSIX and Linux's file systems
// promise allows a crash to leave (tests/crash/crash_states.h) is built
// from that record and checked:
// - a file's contents and length reach the disk only through a sync of that
//   file (fsync, fdatasync), or of its whole file system;
// - a name made, renamed or removed reaches the disk only through a sync of
//   its folder, or of its whole file system;
// - until then each change may be lost or kept independently, a renaming
//   as one change, a write in part (cut at any 512-byte boundary).
// A sync of a whole file system (syncfs) never reaches a file system in
// user space: the recorder cannot see it. Where it is a run's only barrier
// (the POSIX host's way to sync a folder it may search but not read), the
// names it makes last are taken as never made to last: that case has a
// test of its own.
// Needs root and FUSE; skipped, with a word, where a disk cannot be
// mounted so.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/crash/crash_log.h"
#include "tests/crash/crash_states.h"
#include "tests/crash/icon_promise.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_flag.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The recording file system: each disk a folder of the scratch folder (its
// label) through which the run works, passed through to a folder beside
// the scratch folder, which holds its files.
class Recorder {
 public:
  // The disk labelled "d" holds its files on a tmpfs of room bytes, where
  // room is given, for a disk that fills.
  Recorder(const Scratch& scratch, const std::vector<std::string>& labels, bool no_fallocate,
           uint64_t room = 0)
      : scratch_(scratch), labels_(labels), log_(scratch.side() + "/record") {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
      refused_ = "needs root and /dev/fuse to mount a recording file system";
      return;
    }
    if (room > 0) {
      fs::create_directories(backing("d"));
      if (!own_mount_namespace() || mount("tmpfs", backing("d").c_str(), "tmpfs", 0,
                                          ("size=" + std::to_string(room)).c_str()) != 0) {
        refused_ = "cannot mount a tmpfs in a mount namespace of the test's own";
        return;
      }
      small_disk_ = true;
    }
    std::vector<std::string> argv = {RECORDER_PATH, log_};
    if (no_fallocate) {
      argv.push_back("--no-fallocate");
    }
    for (const std::string& label : labels) {
      fs::create_directories(backing(label));
      scratch.mkdir(label);
      argv.insert(argv.end(), {label, backing(label), scratch.path(label)});
    }
    int ready[2];
    if (pipe(ready) != 0) {
      refused_ = "no pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], 1);
      close(ready[0]);
      std::vector<char*> raw;
      for (std::string& word : argv) {
        raw.push_back(word.data());
      }
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(ready[1]);
    // Mounted once it says so; a recorder that cannot mount says nothing.
    struct pollfd wait = {ready[0], POLLIN, 0};
    char said[16] = {};
    if (poll(&wait, 1, 20000) != 1 || read(ready[0], said, sizeof said - 1) <= 0 ||
        std::string(said).compare(0, 5, "ready") != 0) {
      refused_ = "cannot mount a file system in user space here (FUSE)";
    }
    close(ready[0]);
  }
  ~Recorder() { stop(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const std::string& refused() const { return refused_; }
  // The folder that holds the files of the disk label.
  std::string backing(const std::string& label) const { return scratch_.side() + "/disk-" + label; }

  // What was on the disks: call before the run.
  Start start() const {
    Start found;
    for (size_t i = 0; i < labels_.size(); ++i) {
      const uint64_t disk = static_cast<uint64_t>(i + 1) << 56;
      const std::string root = backing(labels_[i]);
      found.folders.insert(labels_[i]);
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path =
            labels_[i] + "/" + fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
          found.folders.insert(path);
          continue;
        }
        struct stat st;
        lstat(entry.path().c_str(), &st);
        found.names[path] = disk | st.st_ino;
        found.contents[disk | st.st_ino] = read_file(entry.path().string());
      }
    }
    return found;
  }

  // Unmounts the disks, waits for the recorder to end, and returns what it
  // recorded.
  std::vector<Event> events() {
    stop();
    std::vector<Event> events;
    EXPECT_TRUE(read_events(log_, &events)) << "the record cannot be read";
    return events;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      for (const std::string& label : labels_) {
        umount2(scratch_.path(label).c_str(), MNT_DETACH);
      }
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (small_disk_) {
      umount2(backing("d").c_str(), MNT_DETACH);
      small_disk_ = false;
    }
  }

  // Gives this process a mount namespace of its own, once.
  static bool own_mount_namespace() {
    static const bool own = unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
  }

  const Scratch& scratch_;
  std::vector<std::string> labels_;
  std::string log_;
  std::string refused_;
  pid_t pid_ = -1;
  bool small_disk_ = false;
};

// A table of scenarios of gathr packing d/icons, each run once through the
// recorder and checked at every crash state.
struct Scenario {
  const char* what;
  std::vector<std::string> disks;  // labels of the disks: "d", and "tmp" for TMPDIR
  // Lays out the files, in the disks' backing folders, and returns the
  // promise to check.
  std::function<IconPromise(const Recorder&)> set_up;
  bool no_fallocate;
  // Flags set on folders of d's backing folder for the run (chattr).
  std::vector<std::pair<std::string, int>> flags;
  uint64_t room = 0;  // the room of d's disk, where it is small
};

// Writes the members of ICON in folder.
void write_members(const std::string& folder) {
  fs::create_directories(folder);
  std::ofstream(folder + "/ICON0.ICO", std::ios::binary) << single_ico(DIB16);
  std::ofstream(folder + "/ICON1.PNG", std::ios::binary) << PNG256.data;
}

void write_at(const std::string& path, const Bytes& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

const Bytes SHORTER = ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}});
// A PNG member of 200,000 bytes: its image is written to the temporary file
// in several writes.
const Image LARGE_PNG = {0, 0, 0, 0, 1, 32, png_stream(256, 256, 200000 - 33)};
const Bytes LONGER = ico_file({DIB32, DIB16, PNG256});

// The promise of a run that replaces d/icons.ico, old, with ICON.
IconPromise replacing(const Recorder& recorder, const Bytes& old, bool second_name) {
  write_members(recorder.backing("d") + "/icons");
  write_at(recorder.backing("d") + "/icons.ico", old);
  IconPromise promise;
  promise.names = {"d/icons.ico"};
  if (second_name) {
    link((recorder.backing("d") + "/icons.ico").c_str(),
         (recorder.backing("d") + "/other.ico").c_str());
    promise.names.push_back("d/other.ico");
  }
  promise.old = old;
  promise.icon = ICON;
  promise.look_in = {"d", "d/icons"};
  return promise;
}

// The promise of a run that would rewrite d/icons.ico, old, in place: on
// the recorder, a file system in user space, which hides the disk below it,
// no room can be reserved for that, and the run fails with the old icon
// whole, the complete one left.
IconPromise refused_in_place(const Recorder& recorder, const Bytes& old, bool second_name) {
  IconPromise promise = replacing(recorder, old, second_name);
  promise.failed = true;
  return promise;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"a new icon",
       {"d"},
       [](const Recorder& r) {
         write_members(r.backing("d") + "/icons");
         IconPromise promise;
         promise.names = {"d/icons.ico"};
         promise.old_there = false;
         promise.icon = ICON;
         promise.look_in = {"d", "d/icons"};
         return promise;
       },
       false,
       {}},
      {"replaced by the renaming, growing",
       {"d"},
       [](const Recorder& r) { return replacing(r, SHORTER, false); },
       false,
       {}},
      {"replaced by the renaming, shrinking",
       {"d"},
       [](const Recorder& r) { return replacing(r, LONGER, false); },
       false,
       {}},
      {"rewritten in place through a second name, growing",
       {"d"},
       [](const Recorder& r) { return refused_in_place(r, SHORTER, true); },
       false,
       {}},
      {"rewritten in place through a second name, shrinking",
       {"d"},
       [](const Recorder& r) { return refused_in_place(r, LONGER, true); },
       false,
       {}},
      {"rewritten in place, grown by zeros written (no fallocate)",
       {"d"},
       [](const Recorder& r) { return refused_in_place(r, SHORTER, true); },
       true,
       {}},
      {"the temporary file in the icon folder",
       {"d"},
       [](const Recorder& r) { return refused_in_place(r, SHORTER, false); },
       false,
       {{"", FS_IMMUTABLE_FL}}},
      {"no place for the temporary file but TMPDIR, on another disk",
       {"d", "tmp"},
       [](const Recorder& r) { return refused_in_place(r, SHORTER, false); },
       false,
       {{"", FS_IMMUTABLE_FL}, {"icons", FS_IMMUTABLE_FL}}},
      {"an append-only folder",
       {"d"},
       [](const Recorder& r) { return refused_in_place(r, SHORTER, false); },
       false,
       {{"", FS_APPEND_FL}}},
      {"a run that fails after the temporary file is written",
       {"d"},
       [](const Recorder& r) {
         // The large member is written to the temporary file before the
         // next is refused.
         IconPromise promise = replacing(r, SHORTER, false);
         write_at(r.backing("d") + "/icons/ICON1.PNG", LARGE_PNG.data);
         write_at(r.backing("d") + "/icons/ICON2.PNG", "not a PNG stream");
         promise.failed = true;
         return promise;
       },
       false,
       {}},
      {"a full disk",
       {"d"},
       [](const Recorder& r) {
         // Room for the members and the new icon, not for what the old
         // one, rewritten in place, grows by.
         IconPromise promise = refused_in_place(r, SHORTER, true);
         write_at(r.backing("d") + "/icons/ICON1.PNG", LARGE_PNG.data);
         return promise;
       },
       false,
       {},
       (2 * 50 + 8) * 4096},
  };
  return all;
}

class PowerCutTest : public ::testing::TestWithParam<size_t> {};

// Runs scenario through the recorder and checks every crash state against
// check; returns the tally, or skips.
Tally run_and_check(const Scenario& scenario,
                    const std::function<std::string(const Disk&, const Disk&, bool)>& check,
                    const std::function<void(const Recorder&)>& set_up,
                    const std::function<RunResult(const Scratch&, RunOptions)>& run,
                    size_t* logged) {
  Scratch scratch;
  Recorder recorder(scratch, scenario.disks, scenario.no_fallocate, scenario.room);
  if (!recorder.refused().empty()) {
    return {};
  }
  set_up(recorder);
  const Start start = recorder.start();
  const Disk before = disk_of(start);
  std::vector<std::unique_ptr<FolderFlag>> flags;
  for (const auto& [folder, flag] : scenario.flags) {
    flags.push_back(std::make_unique<FolderFlag>(recorder.backing("d") + "/" + folder, flag));
    EXPECT_TRUE(flags.back()->is_set()) << scenario.what << ": the backing disk takes no flag";
  }
  RunOptions options;
  if (std::find(scenario.disks.begin(), scenario.disks.end(), "tmp") != scenario.disks.end()) {
    options.wrapper = {"env", "TMPDIR=" + scratch.path("tmp")};
  }
  const RunResult result = run(scratch, options);
  EXPECT_EQ(result.status, 0) << scenario.what << "\n" << result.out;
  const std::vector<Event> events = recorder.events();
  if (std::getenv("ICONTOOLS_CRASH_DUMP") != nullptr) {
    for (const Event& e : events) {
      std::printf("  %d %s %s file %llx at %llu, %zu bytes%s\n", static_cast<int>(e.kind),
                  e.path.c_str(), e.path2.c_str(), static_cast<unsigned long long>(e.file),
                  static_cast<unsigned long long>(e.offset), e.data.size(),
                  e.lasting ? ", lasting" : "");
    }
  }
  flags.clear();
  *logged = events.size();
  return check_crash_states(
      start, events, [&](const Disk& after, bool at_end) { return check(before, after, at_end); });
}

}  // namespace

TEST_P(PowerCutTest, GathrLeavesTheOldIconOrTheNewOne) {
  const Scenario& scenario = scenarios()[GetParam()];
  if (dos_build()) {
    GTEST_SKIP() << "DOSBox stands between the DOS programs and the disk: what reaches it is "
                    "DOSBox's doing";
  }
  if (windows_build() && (scenario.disks.size() > 1 || scenario.room > 0)) {
    GTEST_SKIP() << "under Wine the system's folder for temporary files is the prefix's, and a "
                    "small disk needs a mount namespace (and so a Wine server) of its own";
  }
  IconPromise promise;
  size_t logged = 0;
  bool skipped = false;
  const Tally tally = run_and_check(
      scenario,
      [&](const Disk& before, const Disk& after, bool at_end) {
        return promise.check(before, after, at_end);
      },
      [&](const Recorder& recorder) {
        promise = scenario.set_up(recorder);
        promise.replace_file_leftovers = windows_build();
      },
      [&](const Scratch& scratch, RunOptions options) {
        return run_program(Program::GATHR, {"d/icons.ico"}, scratch, options);
      },
      &logged);
  skipped = tally.points == 0;
  if (skipped) {
    GTEST_SKIP() << "cannot mount a recording file system (FUSE) here: needs root and /dev/fuse";
  }
  print_tally(scenario.what, logged, tally);
  // A run that changed nothing (nowhere to stage the new icon) leaves one.
  EXPECT_EQ(tally.states > 1, logged > 0) << scenario.what;
  EXPECT_EQ(tally.broken, 0u) << scenario.what;
  for (const std::string& example : tally.examples) {
    ADD_FAILURE() << scenario.what << ", " << example;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCutTest, ::testing::Range<size_t>(0, scenarios().size()),
                         [](const auto& info) {
                           std::string name;
                           bool upper = true;
                           for (const char* c = scenarios()[info.param].what; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) {
                               name += upper ? static_cast<char>(std::toupper(*c)) : *c;
                               upper = false;
                             } else {
                               upper = true;
                             }
                           }
                           return name;
                         });

// What a power cut leaves of splayr's members. splayr syncs nothing, as
// archivers do not when they extract: each member may be missing, empty,
// cut short (or holed, where a later write lasted and an earlier did not),
// complete, or, over an earlier extraction, the earlier member; the icon
// it reads is never touched.
TEST(PowerCuts, SplayrLeavesTheIconAndMembersMissingEmptyCutOrWhole) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "the native programs and commands";
  }
  const Bytes EARLIER = "a member of an earlier extraction";
  const Files members = {{"d/icons/ICON0.ICO", single_ico(DIB16)},
                         {"d/icons/ICON1.PNG", PNG256.data}};
  for (const bool over_earlier : {false, true}) {
    const char* what =
        over_earlier ? "splayr over an earlier extraction" : "splayr into a new folder";
    Scratch scratch;
    Recorder recorder(scratch, {"d"}, false);
    if (!recorder.refused().empty()) {
      GTEST_SKIP() << recorder.refused();
    }
    write_at(recorder.backing("d") + "/icons.ico", ICON);
    if (over_earlier) {
      fs::create_directories(recorder.backing("d") + "/icons");
      for (const char* name : {"ICON0.PNG", "ICON1.PNG", "ICON2.ICO"}) {
        write_at(recorder.backing("d") + "/icons/" + name, EARLIER);
      }
    }
    const Start start = recorder.start();
    const Disk before = disk_of(start);
    const RunResult result = run_program(Program::SPLAYR, {"d/icons.ico"}, scratch);
    EXPECT_EQ(result.status, 0) << what;
    const std::vector<Event> events = recorder.events();
    std::set<std::string> kinds;
    const Tally tally =
        check_crash_states(start, events, [&](const Disk& after, bool) -> std::string {
          const auto icon = after.find("d/icons.ico");
          if (icon == after.end() || icon->second != ICON) {
            return "the icon changed";
          }
          for (const auto& [path, member] : members) {
            const auto found = after.find(path);
            const auto earlier = before.find(path);
            if (found == after.end()) {
              kinds.insert("missing");
            } else if (found->second == member) {
              kinds.insert("complete");
            } else if (found->second.empty()) {
              kinds.insert("empty");
            } else if (earlier != before.end() && found->second == earlier->second) {
              kinds.insert("the earlier one");
            } else if (found->second.size() <= member.size()) {
              kinds.insert("cut short");
            } else {
              return path + " is longer than the member";
            }
          }
          for (const auto& [path, contents] : after) {
            if (path != "d/icons.ico" && path != "d/icons/" && members.count(path) == 0 &&
                (before.count(path) == 0 || before.at(path) != contents)) {
              return path + " is neither a member nor what was there";
            }
          }
          return "";
        });
    std::string seen;
    for (const std::string& kind : kinds) {
      seen += (seen.empty() ? "" : ", ") + kind;
    }
    print_tally(what, events.size(), tally);
    std::printf("power cuts: %s leaves members %s\n", what, seen.c_str());
    EXPECT_EQ(tally.broken, 0u) << what;
    for (const std::string& example : tally.examples) {
      ADD_FAILURE() << what << ", " << example;
    }
    // What README and splayr(1) say a power cut may leave.
    std::set<std::string> said = {"complete", "cut short", "empty", "missing"};
    if (over_earlier) {
      said.insert("the earlier one");
    }
    EXPECT_EQ(kinds, said) << what;
  }
}

// The checker can fail: a command that overwrites the icon in place, as
// cp does, leaves it lost in some crash states.
TEST(PowerCuts, OverwritingTheIconInPlaceCanLoseIt) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "the native programs and commands";
  }
  Scratch scratch;
  Recorder recorder(scratch, {"d"}, false);
  if (!recorder.refused().empty()) {
    GTEST_SKIP() << recorder.refused();
  }
  write_at(recorder.backing("d") + "/app.ico", OLD_ICON);
  write_at(scratch.side() + "/new.ico", ICON);
  IconPromise promise;
  promise.names = {"d/app.ico"};
  promise.old = OLD_ICON;
  promise.icon = ICON;
  const Start start = recorder.start();
  const Disk before = disk_of(start);
  const RunResult result = run_command({"cp", scratch.side() + "/new.ico", "d/app.ico"}, scratch);
  EXPECT_EQ(result.status, 0);
  const std::vector<Event> events = recorder.events();
  const Tally tally = check_crash_states(start, events, [&](const Disk& after, bool at_end) {
    return promise.check(before, after, at_end);
  });
  print_tally("cp new.ico app.ico", events.size(), tally);
  EXPECT_GT(tally.broken, 0u);
}

// A folder that may be searched but not read cannot be opened to be synced:
// the POSIX host syncs its whole file system instead, which never reaches
// a file system in user space. The recorder sees the renaming and no sync
// that makes it last; every state still holds the old icon or the new one.
TEST(PowerCuts, ASyncOfAWholeFileSystemIsNotSeenAndTheIconIsOldOrNew) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "the native programs and commands";
  }
  if (!can_run_unprivileged()) {
    GTEST_SKIP() << "needs a run as another user, whom permissions bind";
  }
  Scratch scratch;
  Recorder recorder(scratch, {"d"}, false);
  if (!recorder.refused().empty()) {
    GTEST_SKIP() << recorder.refused();
  }
  IconPromise promise = replacing(recorder, SHORTER, false);
  const Start start = recorder.start();
  const Disk before = disk_of(start);
  const std::string d = recorder.backing("d");
  for (const auto& entry : fs::recursive_directory_iterator(d)) {
    lchown(entry.path().c_str(), 65534, 65534);
  }
  lchown(d.c_str(), 65534, 65534);
  chmod(d.c_str(), 0333);
  const RunResult result = run_program(Program::GATHR, {"d/icons.ico"}, scratch, unprivileged());
  chmod(d.c_str(), 0755);
  EXPECT_EQ(after_banner(result.out, title_of(Program::GATHR)), ICON_PACKED);
  const std::vector<Event> events = recorder.events();
  bool renamed = false;
  for (const Event& event : events) {
    renamed = renamed || event.kind == Event::Kind::RENAME;
    EXPECT_NE(event.kind, Event::Kind::SYNC_FOLDER) << "a folder was synced after all";
  }
  EXPECT_TRUE(renamed);
  // Nothing the recorder sees makes the new name last: at the end as at any
  // other moment, the old icon or the new one.
  const Tally tally = check_crash_states(
      start, events, [&](const Disk& after, bool) { return promise.check(before, after, false); });
  print_tally("a folder that may be searched, not read (syncfs)", events.size(), tally);
  EXPECT_EQ(tally.broken, 0u);
}
