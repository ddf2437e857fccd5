// The native programs with a system call that fails, each call of a kind
// in turn, as strace makes it fail: a look at a file that fails never lets
// gathr guess that the icon has one name, and memory that cannot be had
// never ends a run half done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/tracer.h"

namespace {

class SystemCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string refused = tracer_refused();
    if (!refused.empty()) {
      GTEST_SKIP() << refused;
    }
  }

  // Runs program on icons.ico in a scratch folder prepare fills, once
  // traced, then once for each call of a kind in names that the first run
  // made (the C library's start included where from_start), that call
  // failing with error; calls check with each run's scratch folder, result
  // and the call that failed.
  static void each_call_failing(
      Program program, const std::function<void(const Scratch&)>& prepare,
      const std::vector<std::string>& names, bool from_start, const std::string& error,
      const std::function<void(const Scratch&, const RunResult&, const std::string&)>& check) {
    Scratch counted;
    prepare(counted);
    run_program(program, {"icons.ico"}, counted, traced(counted));
    int failed = 0;
    for (const SystemCall& call : from_start ? calls_traced(counted) : calls_after_start(counted)) {
      if (std::find(names.begin(), names.end(), call.name) == names.end()) {
        continue;
      }
      Scratch scratch;
      prepare(scratch);
      const RunResult result = run_program(program, {"icons.ico"}, scratch,
                                           traced(scratch, {}, &call, "error=" + error));
      check(scratch, result, call.name + " #" + std::to_string(call.invocation));
      ++failed;
    }
    EXPECT_GT(failed, 0) << "no call to fail";
  }
};

TEST_F(SystemCallsTest, AFailedLookNeverSplitsTheNamesOfAnIcon) {
  // Where gathr cannot tell how many names the icon has, it rewrites it in
  // place or fails with it whole: a renaming would leave its other name
  // with the old icon.
  const auto prepare = [](const Scratch& scratch) {
    scratch.write("icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("icons/ICON1.PNG", PNG256.data);
    scratch.write("icons.ico", OLD_ICON);
    ASSERT_EQ(link(scratch.path("icons.ico").c_str(), scratch.path("other.ico").c_str()), 0);
  };
  each_call_failing(
      Program::GATHR, prepare, {"fstat", "newfstatat", "statx"}, false, "EIO",
      [](const Scratch& scratch, const RunResult& result, const std::string& call) {
        EXPECT_EQ(result.status, 0) << call;
        const Bytes icon = read_file(scratch.path("icons.ico"));
        EXPECT_EQ(read_file(scratch.path("other.ico")), icon)
            << call << ": the icon's names hold different icons";
        // Either icon whole, or the complete new one where gathr says.
        const std::string report = result.out;
        const std::string kept = "The complete icon was left in ";
        const size_t at = report.find(kept);
        if (at == std::string::npos) {
          EXPECT_TRUE(icon == OLD_ICON || icon == ICON) << call;
        } else {
          const size_t from = at + kept.size();
          EXPECT_EQ(read_file(scratch.path(report.substr(from, report.find('\n', from) - from))),
                    ICON)
              << call;
        }
      });
}

TEST_F(SystemCallsTest, AFailedLookNeverEndsTheSweepOfStaleMembersAsDone) {
  // The icon has two images; the folder holds four members from an earlier
  // extraction. A look that fails is no "nothing there": splayr says
  // "Done!" only with every stale member gone.
  const auto prepare = [](const Scratch& scratch) {
    scratch.write("icons.ico", ICON);
    scratch.write("icons/ICON0.ICO", single_ico(DIB32));
    scratch.write("icons/ICON1.ICO", single_ico(DIB32));
    scratch.write("icons/ICON2.PNG", PNG256.data);
    scratch.write("icons/ICON3.ICO", single_ico(DIB16));
  };
  each_call_failing(Program::SPLAYR, prepare, {"newfstatat", "statx", "fstatat64"}, false, "EIO",
                    [](const Scratch& scratch, const RunResult& result, const std::string& call) {
                      const Files files = scratch.files();
                      const bool stale =
                          files.count("icons/ICON2.PNG") != 0 || files.count("icons/ICON3.ICO");
                      if (result.out.find("\nDone!\n") != std::string::npos) {
                        EXPECT_FALSE(stale) << call << ": \"Done!\" with stale members left";
                      }
                    });
}

TEST_F(SystemCallsTest, MemoryThatCannotBeHadEndsNoRunHalfDone) {
  // strace makes a failed brk return an error, where the kernel would
  // return the break unchanged; the C library's allocator then takes
  // memory it does not have. A program that asks for no memory once it
  // runs is not reached by it. (The C library's own start fails cleanly,
  // before the program runs, where mmap cannot be had.)
  const auto prepare = [](const Scratch& scratch) {
    scratch.write("icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("icons/ICON1.PNG", PNG256.data);
    scratch.write("icons.ico", OLD_ICON);
  };
  each_call_failing(Program::GATHR, prepare, {"brk"}, true, "ENOMEM",
                    [](const Scratch& scratch, const RunResult& result, const std::string& call) {
                      EXPECT_EQ(result.signal, 0) << call << ": gathr crashed";
                      const Bytes icon = read_file(scratch.path("icons.ico"));
                      EXPECT_TRUE(icon == OLD_ICON || icon == ICON) << call << "\n" << result.out;
                      EXPECT_EQ(temporaries_in(scratch.files()), std::vector<std::string>())
                          << call;
                    });
  each_call_failing(
      Program::SPLAYR, [](const Scratch& scratch) { scratch.write("icons.ico", ICON); }, {"brk"},
      true, "ENOMEM",
      [](const Scratch& scratch, const RunResult& result, const std::string& call) {
        EXPECT_EQ(result.signal, 0) << call << ": splayr crashed";
        const Files files = scratch.files();
        for (const auto& [path, member] :
             {std::pair<std::string, Bytes>{"icons/ICON0.ICO", single_ico(DIB16)},
              {"icons/ICON1.PNG", PNG256.data}}) {
          EXPECT_TRUE(files.count(path) == 0 || files.at(path) == member) << call << ", " << path;
        }
      });
}

}  // namespace
