#include "tests/support/program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const uid_t UNPRIVILEGED_ID = 65534;  // nobody / nogroup

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::vector<std::string> command_of(Program program) {
  std::vector<std::string> command;
  std::istringstream launcher(setting("ICONTOOLS_LAUNCHER", ""));
  for (std::string word; launcher >> word;) {
    command.push_back(word);
  }
  if (program == Program::SPLAYR) {
    command.push_back(setting("ICONTOOLS_SPLAYR", SPLAYR_PATH));
  } else {
    command.push_back(setting("ICONTOOLS_GATHR", GATHR_PATH));
  }
  return command;
}

// Returns text with every CR LF turned into LF.
std::string folded_line_ends(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out += text[i];
  }
  return out;
}

void hand_over(const std::string& root) {
  lchown(root.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID);
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    lchown(item.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID);
  }
}

// Sets up the child's files, limits and user, then runs argv; never returns.
// Standard output goes to the pipe out (a pipe, so that a file size limit
// does not reach it), standard error to the file err_path.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const Scratch& scratch, int out,
                             const std::string& err_path, const RunOptions& options) {
  int in = open("/dev/null", O_RDONLY);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    _exit(126);
  }
  const std::string cwd = options.subdir.empty() ? scratch.dir() : scratch.path(options.subdir);
  if (chdir(cwd.c_str()) != 0) {
    _exit(126);
  }
  if (options.file_size_limit > 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      _exit(126);
    }
  }
  if (options.unprivileged && windows_build()) {
    const std::string prefix = setting("ICONTOOLS_UNPRIVILEGED_WINEPREFIX", "");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("HOME", fs::path(prefix).parent_path().c_str(), 1);
  }
  if (options.unprivileged && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
        setuid(UNPRIVILEGED_ID) != 0) {
      _exit(126);
    }
  }
  std::vector<char*> raw;
  for (const std::string& word : argv) {
    raw.push_back(const_cast<char*>(word.c_str()));
  }
  raw.push_back(nullptr);
  execvp(raw[0], raw.data());
  _exit(127);
}

}  // namespace

RunResult run_program(Program program, const std::vector<std::string>& args, const Scratch& scratch,
                      RunOptions options) {
  std::vector<std::string> argv = command_of(program);
  argv.insert(argv.end(), args.begin(), args.end());
  if (options.unprivileged && geteuid() == 0) {
    hand_over(fs::path(scratch.dir()).parent_path().string());
  }
  const std::string err_path = scratch.side() + "/stderr";

  RunResult result;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (pid == 0) {
    close(out_pipe[0]);
    exec_child(argv, scratch, out_pipe[1], err_path, options);
  }
  close(out_pipe[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
    if (got > 0) {
      result.out.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(out_pipe[0]);
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid) {
    ADD_FAILURE() << "waitpid failed";
    return result;
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  }
  EXPECT_NE(result.status, 126) << "the harness could not set up " << argv[0];
  EXPECT_NE(result.status, 127) << "cannot run " << argv[0];
  result.err = read_file(err_path);
  if (windows_build()) {
    result.out = folded_line_ends(result.out);
  }
  return result;
}

bool windows_build() {
  return setting("ICONTOOLS_PLATFORM", "") == "windows";
}

bool can_run_unprivileged() {
  return !windows_build() || !setting("ICONTOOLS_UNPRIVILEGED_WINEPREFIX", "").empty();
}

RunOptions unprivileged() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

RunOptions size_limit(long bytes) {
  RunOptions options;
  options.file_size_limit = bytes;
  return options;
}

RunOptions in_subdir(const std::string& subdir) {
  RunOptions options;
  options.subdir = subdir;
  return options;
}

::testing::AssertionResult has_final_permission(const std::string& path) {
  const int mode = mode_of(path);
  const bool ok = windows_build() ? mode >= 0 && (mode & 0200) != 0 : mode == 0600;
  if (ok) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << path << " has mode " << std::oct << mode;
}

const char* title_of(Program program) {
  return program == Program::SPLAYR ? "Windows Icon extractor v0.1" : "Windows Icon packer v0.1";
}

std::string after_banner(const std::string& out, const char* title) {
  static const std::regex BANNER(
      "([^\n]*)\n"
      "By [^\n]*\\.\n"
      "Build Date:(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}"
      "  [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\\+01:00\n"
      "\n");
  std::smatch match;
  if (!std::regex_search(out, match, BANNER, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "no banner at the start of:\n" << out;
    return out;
  }
  EXPECT_EQ(match[1].str(), title);
  return match.suffix().str();
}
