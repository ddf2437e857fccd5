// Runs ended by a signal at a chosen write (strace sends it as the write
// begins): splayr leaves no member cut short, and gathr leaves the old icon
// or the new one, whole under every name, and no temporary file, whichever
// way it replaces the icon and whichever ending signal it gets.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

// A PNG image of a megabyte: its member, and the icon, take many writes.
const Image BIG_PNG = {0, 0, 0, 0, 1, 32, png_stream(256, 256, 1 << 20)};
const Bytes BIG_ICON = ico_file({DIB16, BIG_PNG, DIB32});

class InterruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform_under_test() != Platform::NATIVE) {
      GTEST_SKIP() << "POSIX signals";
    }
    if (system("strace -V >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs strace (Debian package strace) to send a signal at a chosen write";
    }
    // The signals whose default action dumps core leave no core file.
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }

  // Options that run the program under strace, which sends signal_number as
  // the program's write number n (counted from 1) begins; for n = 0, strace
  // only lists the writes in trace_path.
  static RunOptions at_write(const Scratch& scratch, int n, int signal_number) {
    RunOptions options;
    // LeakSanitizer, where the programs are built with it, cannot work
    // under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.wrapper = {
        "env",    std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0",
        "strace", "-f",
        "-o",     trace_path(scratch),
        "-e",     "trace=pwrite64"};
    if (n > 0) {
      options.wrapper.push_back("-e");
      options.wrapper.push_back("inject=pwrite64:signal=" + std::to_string(signal_number) +
                                ":when=" + std::to_string(n));
    }
    return options;
  }

  static std::string trace_path(const Scratch& scratch) { return scratch.side() + "/trace"; }

  // Returns how many writes the program makes in scratch, which it leaves
  // as a normal run does.
  static int writes_of(Program program, const std::string& argument, const Scratch& scratch) {
    run_program(program, {argument}, scratch, at_write(scratch, 0, 0));
    std::ifstream trace(trace_path(scratch));
    int writes = 0;
    for (std::string line; std::getline(trace, line);) {
      writes += line.find("pwrite64(") != std::string::npos ? 1 : 0;
    }
    return writes;
  }
};

// The members of BIG_ICON.
void write_big_members(const Scratch& scratch, const std::string& folder) {
  scratch.write(folder + "/ICON0.ICO", single_ico(DIB16));
  scratch.write(folder + "/ICON1.PNG", BIG_PNG.data);
  scratch.write(folder + "/ICON2.ICO", single_ico(DIB32));
}

TEST_F(InterruptionTest, ARewriteInPlaceIsFinishedBeforeTheSignalActs) {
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
  const int writes = writes_of(Program::GATHR, "icons.ico", counted);
  ASSERT_EQ(read_file(counted.path("icons.ico")), BIG_ICON);
  ASSERT_GT(writes, 20);
  int old_kept = 0;
  int new_whole = 0;
  for (int n = 1; n <= writes; ++n) {
    Scratch scratch;
    set_up(scratch);
    const RunResult result =
        run_program(Program::GATHR, {"icons.ico"}, scratch, at_write(scratch, n, SIGTERM));
    EXPECT_EQ(result.signal, SIGTERM) << "write " << n;
    const Bytes icon = read_file(scratch.path("icons.ico"));
    EXPECT_TRUE(icon == OLD_ICON || icon == BIG_ICON) << "write " << n << ": a damaged icon";
    EXPECT_EQ(read_file(scratch.path("other.ico")), icon) << "write " << n;
    EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>()) << "write " << n;
    old_kept += icon == OLD_ICON ? 1 : 0;
    new_whole += icon == BIG_ICON ? 1 : 0;
  }
  // Signalled while the temporary file was written, the run ends there;
  // while the old file was rewritten, the rewrite is finished first.
  EXPECT_GT(old_kept, 0);
  EXPECT_GT(new_whole, 0);
}

TEST_F(InterruptionTest, SplayrRemovesTheMemberItWasWriting) {
  const std::vector<std::pair<std::string, Bytes>> members = {
      {"icons/ICON0.ICO", single_ico(DIB16)},
      {"icons/ICON1.PNG", BIG_PNG.data},
      {"icons/ICON2.ICO", single_ico(DIB32)},
  };
  Scratch counted;
  counted.write("icons.ico", BIG_ICON);
  const int writes = writes_of(Program::SPLAYR, "icons.ico", counted);
  ASSERT_GT(writes, 10);
  for (int n = 1; n <= writes; ++n) {
    Scratch scratch;
    scratch.write("icons.ico", BIG_ICON);
    const RunResult result =
        run_program(Program::SPLAYR, {"icons.ico"}, scratch, at_write(scratch, n, SIGINT));
    EXPECT_EQ(result.signal, SIGINT) << "write " << n;
    const Files files = scratch.files();
    for (const auto& [path, contents] : members) {
      const auto found = files.find(path);
      EXPECT_TRUE(found == files.end() || found->second == contents)
          << "write " << n << ": " << path << " is left cut short";
    }
  }
}

TEST_F(InterruptionTest, EveryEndingSignalRemovesTheTemporaryFile) {
  // Every signal whose default action ends the program, but SIGKILL, SIGSTOP
  // and those of the program's own faults, sent while the temporary file is
  // written.
  const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                         SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMAX};
  for (const int signal_number : signals) {
    Scratch scratch;
    write_big_members(scratch, "icons");
    scratch.write("icons.ico", OLD_ICON);
    const RunResult result =
        run_program(Program::GATHR, {"icons.ico"}, scratch, at_write(scratch, 3, signal_number));
    EXPECT_EQ(result.signal, signal_number) << strsignal(signal_number);
    EXPECT_EQ(read_file(scratch.path("icons.ico")), OLD_ICON) << strsignal(signal_number);
    EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>())
        << strsignal(signal_number);
  }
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
  const RunResult result =
      run_program(Program::GATHR, {"icons.ico"}, scratch, at_write(scratch, 3, SIGHUP));
  sigaction(SIGHUP, &before, nullptr);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(scratch.path("icons.ico")), BIG_ICON);
}

}  // namespace
