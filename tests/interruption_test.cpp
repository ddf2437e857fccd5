// Runs ended by a signal at a chosen system call (strace sends it as the
// call begins, and the program takes it as the call returns), or by two
// signals a moment apart: splayr leaves no member cut short, and gathr
// leaves the old icon or the new one, whole under every name, and no
// temporary file, whichever way it replaces the icon and whichever ending
// signal it gets.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/disk_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_watch.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/temporary_names.h"
#include "tests/support/tracer.h"

namespace {

// A PNG image of a megabyte: its member, and the icon, take many writes.
const Image BIG_PNG = {0, 0, 0, 0, 1, 32, png_stream(256, 256, 1 << 20)};
const Bytes BIG_ICON = ico_file({DIB16, BIG_PNG, DIB32});

class InterruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string refused = tracer_refused();
    if (!refused.empty()) {
      GTEST_SKIP() << refused;
    }
    // The signals whose default action dumps core leave no core file.
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};

// The members of BIG_ICON.
void write_big_members(const Scratch& scratch, const std::string& folder) {
  scratch.write(folder + "/ICON0.ICO", single_ico(DIB16));
  scratch.write(folder + "/ICON1.PNG", BIG_PNG.data);
  scratch.write(folder + "/ICON2.ICO", single_ico(DIB32));
}

// Returns the calls of the traced run in scratch, once the program's
// handlers were in place, of the one name where name is given.
std::vector<SystemCall> calls_after_start(const Scratch& scratch, const std::string& name) {
  std::vector<SystemCall> calls = calls_after_start(scratch);
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [&](const SystemCall& call) { return call.name != name; }),
              calls.end());
  return calls;
}

std::string described(const SystemCall& call) {
  return call.name + " #" + std::to_string(call.invocation);
}

TEST_F(InterruptionTest, ARewriteInPlaceIsFinishedBeforeTheSignalActs) {
  REQUIRE_REWRITE_IN_PLACE(Scratch().path(""));
  // An icon with a second name is rewritten in place: a signal during the
  // rewrite waits for its end, so that no name is left with part of each
  // icon and the temporary file as the only complete one.
  const auto set_up = [](const Scratch& scratch) {
    write_big_members(scratch, "icons");
    scratch.write("icons.ico", OLD_ICON);
    ASSERT_EQ(link(scratch.path("icons.ico").c_str(), scratch.path("other.ico").c_str()), 0);
  };
  Scratch counted;
  set_up(counted);
  run_program(Program::GATHR, {"icons.ico"}, counted, traced(counted));
  ASSERT_EQ(read_file(counted.path("icons.ico")), BIG_ICON);
  const std::vector<SystemCall> writes = calls_after_start(counted, "pwrite64");
  ASSERT_GT(writes.size(), 20u);
  int old_kept = 0;
  int new_whole = 0;
  for (const SystemCall& write : writes) {
    Scratch scratch;
    set_up(scratch);
    const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch,
                                         traced(scratch, {}, &write, "signal=SIGTERM"));
    EXPECT_EQ(result.signal, SIGTERM) << described(write);
    const Bytes icon = read_file(scratch.path("icons.ico"));
    EXPECT_TRUE(icon == OLD_ICON || icon == BIG_ICON) << described(write) << ": a damaged icon";
    EXPECT_EQ(read_file(scratch.path("other.ico")), icon) << described(write);
    EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>()) << described(write);
    old_kept += icon == OLD_ICON ? 1 : 0;
    new_whole += icon == BIG_ICON ? 1 : 0;
  }
  // Signalled while the temporary file was written, the run ends there;
  // while the old file was rewritten, the rewrite is finished first.
  EXPECT_GT(old_kept, 0);
  EXPECT_GT(new_whole, 0);
}

TEST_F(InterruptionTest, ASignalAtAnySystemCallLeavesNoMemberCutShort) {
  // Each case: what is in the scratch folder before splayr runs, how it
  // runs, and the members it writes. A signal at any call the run makes
  // leaves each member it writes whole or gone, and what was there before
  // either as it was or gone, never cut short or half replaced.
  const Bytes STALE = "a member of an earlier extraction";
  const struct {
    const char* what;
    std::function<void(const Scratch&)> set_up;
    long file_size_limit;
    Files written;
  } cases[] = {
      {"into a new folder",
       [](const Scratch&) {},
       0,
       {{"icons/ICON0.ICO", single_ico(DIB16)}, {"icons/ICON1.PNG", PNG256.data}}},
      {"over an earlier extraction",
       [&](const Scratch& scratch) {
         scratch.write("icons/ICON0.PNG", STALE);
         scratch.write("icons/ICON1.PNG", STALE);
         scratch.write("icons/ICON2.ICO", STALE);
       },
       0,
       {{"icons/ICON0.ICO", single_ico(DIB16)}, {"icons/ICON1.PNG", PNG256.data}}},
      // The second member is larger than a file may be: its write fails,
      // and it is removed.
      {"with a write that fails",
       [](const Scratch&) {},
       600,
       {{"icons/ICON0.ICO", single_ico(DIB16)}}},
  };
  for (const auto& c : cases) {
    const auto prepare = [&](const Scratch& scratch) {
      scratch.write("icons.ico", ICON);
      c.set_up(scratch);
    };
    Scratch counted;
    prepare(counted);
    const Files before = counted.files();
    RunOptions options;
    options.file_size_limit = c.file_size_limit;
    run_program(Program::SPLAYR, {"icons.ico"}, counted, traced(counted, options));
    const std::vector<SystemCall> calls = calls_after_start(counted);
    ASSERT_GT(calls.size(), 10u) << c.what;
    for (const SystemCall& call : calls) {
      Scratch scratch;
      prepare(scratch);
      run_program(Program::SPLAYR, {"icons.ico"}, scratch,
                  traced(scratch, options, &call, "signal=SIGINT"));
      for (const auto& [path, contents] : scratch.files()) {
        if (path == "icons.ico" || path == "icons/") {
          continue;
        }
        const auto written = c.written.find(path);
        const auto earlier = before.find(path);
        EXPECT_TRUE((written != c.written.end() && written->second == contents) ||
                    (earlier != before.end() && earlier->second == contents))
            << c.what << ", " << described(call) << ": " << path << " is left cut short";
      }
    }
  }
}

TEST_F(InterruptionTest, ASignalAtAnySystemCallLeavesAWholeIcon) {
  const struct {
    const char* what;
    bool second_name;
  } cases[] = {
      {"replaced by the renaming", false},
      {"rewritten in place", true},
  };
  for (const auto& c : cases) {
    if (const std::string why = no_reservation_on(Scratch().path(""));
        c.second_name && !why.empty()) {
      std::printf("%s: skipped, as no room for a rewrite in place can be reserved here: %s\n",
                  c.what, why.c_str());
      continue;
    }
    const auto prepare = [&](const Scratch& scratch) {
      scratch.write("icons/ICON0.ICO", single_ico(DIB16));
      scratch.write("icons/ICON1.PNG", PNG256.data);
      scratch.write("icons.ico", OLD_ICON);
      if (c.second_name) {
        ASSERT_EQ(link(scratch.path("icons.ico").c_str(), scratch.path("other.ico").c_str()), 0);
      }
    };
    Scratch counted;
    prepare(counted);
    run_program(Program::GATHR, {"icons.ico"}, counted, traced(counted));
    ASSERT_EQ(read_file(counted.path("icons.ico")), ICON) << c.what;
    const std::vector<SystemCall> calls = calls_after_start(counted);
    ASSERT_GT(calls.size(), 10u) << c.what;
    for (const SystemCall& call : calls) {
      Scratch scratch;
      prepare(scratch);
      run_program(Program::GATHR, {"icons.ico"}, scratch,
                  traced(scratch, {}, &call, "signal=SIGINT"));
      const Bytes icon = read_file(scratch.path("icons.ico"));
      EXPECT_TRUE(icon == OLD_ICON || icon == ICON) << c.what << ", " << described(call);
      if (c.second_name) {
        EXPECT_EQ(read_file(scratch.path("other.ico")), icon) << c.what << ", " << described(call);
      }
      EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>())
          << c.what << ", " << described(call);
    }
  }
}

TEST_F(InterruptionTest, EveryEndingSignalRemovesTheTemporaryFile) {
  // Every signal whose default action ends the program, but SIGKILL, SIGSTOP
  // and those of the program's own faults, sent while the temporary file is
  // written.
  const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                         SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMAX};
  const SystemCall third_write = {"pwrite64", 3};
  for (const int signal_number : signals) {
    Scratch scratch;
    write_big_members(scratch, "icons");
    scratch.write("icons.ico", OLD_ICON);
    const RunResult result =
        run_program(Program::GATHR, {"icons.ico"}, scratch,
                    traced(scratch, {}, &third_write, "signal=" + std::to_string(signal_number)));
    EXPECT_EQ(result.signal, signal_number) << strsignal(signal_number);
    EXPECT_EQ(read_file(scratch.path("icons.ico")), OLD_ICON) << strsignal(signal_number);
    EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>())
        << strsignal(signal_number);
  }
}

TEST_F(InterruptionTest, AFileRenamedOntoTheTemporaryNameIsNotRemovedBySignal) {
  // Someone renames a file of their own onto gathr's temporary name as soon
  // as it is made; a signal comes while gathr still writes its temporary
  // file, which has no name now. The handler removes only what the name
  // still holds of gathr's: the other file stays.
  Scratch scratch;
  write_big_members(scratch, "icons");
  scratch.write("icons.ico", OLD_ICON);
  scratch.write("other.txt", "someone else's");
  std::string taken;
  FolderWatch watch(scratch.path(""), IN_CREATE, [&](const std::string& name) {
    if (!is_temporary_name(name)) {
      return false;
    }
    taken = name;
    rename(scratch.path("other.txt").c_str(), scratch.path(taken).c_str());
    return true;
  });
  const SystemCall late_write = {"pwrite64", 10};
  const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch,
                                       traced(scratch, {}, &late_write, "signal=SIGTERM"));
  watch.done();
  EXPECT_EQ(result.signal, SIGTERM);
  ASSERT_FALSE(taken.empty()) << "no temporary file was made";
  EXPECT_EQ(read_file(scratch.path("icons.ico")), OLD_ICON);
  EXPECT_EQ(read_file(scratch.path(taken)), "someone else's") << taken;
}

TEST_F(InterruptionTest, ASignalTheCallerIgnoresStaysIgnored) {
  Scratch scratch;
  write_big_members(scratch, "icons");
  scratch.write("icons.ico", OLD_ICON);
  // As `nohup gathr icons.ico` leaves SIGHUP.
  struct sigaction ignored = {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction before = {};
  sigaction(SIGHUP, &ignored, &before);
  const SystemCall third_write = {"pwrite64", 3};
  const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch,
                                       traced(scratch, {}, &third_write, "signal=SIGHUP"));
  sigaction(SIGHUP, &before, nullptr);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(scratch.path("icons.ico")), BIG_ICON);
}

// Runs program under the double-signal helper, which sends SIGINT to it
// once the file in folder whose name starts with prefix holds 256 KiB,
// then, ignoring SIGINT itself, to the process group it leads, gap
// microseconds later: as GNU timeout does when its time is up, and a user
// who presses Ctrl+C twice. Returns false, the program's run not counted,
// where it ended before the helper saw the file grow (a busy machine can
// keep the helper waiting that long).
bool run_signalled_twice(Program program, const Scratch& scratch, const std::string& folder,
                         const std::string& prefix, int gap, RunResult* result) {
  RunOptions options;
  options.wrapper = {
      DOUBLE_SIGNAL_PATH,  "INT", scratch.path(folder), prefix, std::to_string(256 << 10),
      std::to_string(gap), "--"};
  *result = run_program(program, {"icons.ico"}, scratch, options);
  return result->err.find("ended before it was signalled") == std::string::npos;
}

// The most runs of a round the helper may miss before the test gives up.
constexpr int MOST_MISSED = 10;

// An image of 8 MiB: long enough to write that the signals come during it.
const Image HUGE_PNG = {0, 0, 0, 0, 1, 32, png_stream(256, 256, 8 << 20)};

TEST_F(InterruptionTest, ASecondSignalAMomentAfterTheFirstEndsNothingEarly) {
  // Where the second signal comes as the program takes the first depends
  // on timing: the rounds try gaps of 0 to 5 microseconds. (Each gap let
  // the second signal end a program that reset its handler as it took the
  // first one, leaving a member cut short, in one round of ten to one of
  // two here; gathr's temporary file was never seen left so.)
  int missed = 0;
  for (int round = 0; round < 30; ++round) {
    Scratch scratch;
    scratch.write("icons.ico", ico_file({DIB16, HUGE_PNG}));
    RunResult result;
    if (!run_signalled_twice(Program::SPLAYR, scratch, "icons", "ICON1.PNG", round % 6, &result)) {
      ASSERT_LT(++missed, MOST_MISSED) << "splayr ended unsignalled again and again";
      --round;
      continue;
    }
    EXPECT_EQ(result.status, 128 + SIGINT) << "round " << round;
    const Files files = scratch.files();
    const auto member = files.find("icons/ICON1.PNG");
    EXPECT_TRUE(member == files.end() || member->second == HUGE_PNG.data)
        << "round " << round << ": splayr left ICON1.PNG cut short";
  }
  for (int round = 0; round < 12; ++round) {
    Scratch scratch;
    scratch.write("icons/ICON0.PNG", HUGE_PNG.data);
    scratch.write("icons.ico", OLD_ICON);
    RunResult result;
    if (!run_signalled_twice(Program::GATHR, scratch, ".", ".gathr-", round % 6, &result)) {
      ASSERT_LT(++missed, MOST_MISSED) << "gathr ended unsignalled again and again";
      --round;
      continue;
    }
    EXPECT_EQ(result.status, 128 + SIGINT) << "round " << round;
    EXPECT_EQ(read_file(scratch.path("icons.ico")), OLD_ICON) << "round " << round;
    EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>()) << "round " << round;
  }
}

}  // namespace
