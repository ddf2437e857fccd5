// gathr ended early by a signal, or writing to a reader that has gone: the
// old icon stays, no temporary file is left, and whoever started gathr sees
// how it ended.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

class SignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform_under_test() != Platform::NATIVE) {
      GTEST_SKIP() << "POSIX signals and pipes";
    }
    // Enough members, each with its warning, that what gathr prints fills
    // any pipe long before the icon is complete.
    for (int i = 0; i < MEMBERS; ++i) {
      images_.push_back(as_png_entry({0, 0, 0, 0, 0, 0, png_stream(16, 16, i % 7)}));
      scratch_.write("icons/ICON" + std::to_string(i) + ".PNG", images_.back().data);
    }
    scratch_.write("icons.ico", OLD_ICON);
  }

  // Returns whether a temporary file of gathr's is in the scratch folder.
  bool temporary_left() const {
    DIR* folder = opendir(scratch_.dir().c_str());
    bool found = false;
    while (const dirent* entry = folder == nullptr ? nullptr : readdir(folder)) {
      found = found || std::string(entry->d_name).compare(0, 7, ".gathr-") == 0;
    }
    if (folder != nullptr) {
      closedir(folder);
    }
    return found;
  }

  static constexpr int MEMBERS = 2000;
  Scratch scratch_;
  std::vector<Image> images_;
};

TEST_F(SignalsTest, AReaderThatHasGoneEndsNothing) {
  // As `gathr icons.ico | head -1` once head has its line.
  RunOptions options;
  options.broken_pipe = true;
  const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch_, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(read_file(scratch_.path("icons.ico")) == ico_file(images_));
  EXPECT_FALSE(temporary_left());
}

TEST_F(SignalsTest, AnEndingSignalLeavesTheOldIconAndNoTemporaryFile) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    RunOptions options;
    // Sent once the temporary file exists; gathr cannot finish before, as
    // nobody reads what it prints until then.
    options.while_running = [&](pid_t pid) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!temporary_left() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(pid, signal_number);
    };
    const RunResult result = run_program(Program::GATHR, {"icons.ico"}, scratch_, options);
    EXPECT_EQ(result.signal, signal_number) << strsignal(signal_number);
    EXPECT_TRUE(read_file(scratch_.path("icons.ico")) == OLD_ICON) << strsignal(signal_number);
    EXPECT_FALSE(temporary_left()) << strsignal(signal_number);
  }
}

}  // namespace
