#include "tests/support/program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/platform.h"

namespace fs = std::filesystem;

namespace {

const uid_t UNPRIVILEGED_ID = 65534;  // nobody / nogroup

#ifndef MS_NOSYMFOLLOW
#define MS_NOSYMFOLLOW 256
#endif

// Gives the calling process a mount namespace of its own, where what it
// mounts is seen by nobody else; returns false when it cannot.
bool own_mount_namespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Remounts folder, in the calling process's own mount namespace, so that no
// symbolic link in it is followed; returns false when it cannot.
bool remount_without_links(const std::string& folder) {
  return mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSYMFOLLOW, nullptr) ==
             0;
}

// Returns how long a run with options may take before it counts as hung:
// the run's own limit where a test sets one, else ICONTOOLS_RUN_SECONDS, or
// two minutes (a DOSBox start on a loaded machine takes several seconds).
std::chrono::seconds run_time_limit(const RunOptions& options) {
  return std::chrono::seconds(
      options.seconds > 0 ? options.seconds : std::stoi(setting("ICONTOOLS_RUN_SECONDS", "120")));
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

// Runs argv in place of this process; never returns.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const std::string& word : argv) {
    raw.push_back(const_cast<char*>(word.c_str()));
  }
  raw.push_back(nullptr);
  execvp(raw[0], raw.data());
  _exit(127);
}

void hand_over(const std::string& root) {
  lchown(root.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID);
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    lchown(item.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID);
  }
}

// Makes fchmodat2 (the same number, 452, on every architecture) fail with
// error in this process and what it runs; returns false when the filter
// cannot be set.
bool refuse_fchmodat2(int error) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Sets up the child's files, limits and user, then runs argv; never returns.
// Standard output goes to out (a pipe, or a file for the Windows programs),
// standard error to the file err_path.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const Scratch& scratch, int out,
                             const std::string& err_path, const RunOptions& options) {
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    _exit(126);
  }
  if (options.closed_output) {
    close(1);
  }
  if ((!options.no_links_followed.empty() || options.no_proc) && !own_mount_namespace()) {
    _exit(126);
  }
  if (!options.no_links_followed.empty() &&
      !remount_without_links(scratch.path(options.no_links_followed))) {
    _exit(126);
  }
  if (options.no_proc && mount("none", "/proc", "tmpfs", MS_RDONLY, nullptr) != 0) {
    _exit(126);
  }
  const std::string cwd = options.subdir.empty() ? scratch.dir() : scratch.path(options.subdir);
  if (chdir(cwd.c_str()) != 0) {
    _exit(126);
  }
  if (options.file_size_limit > 0) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      _exit(126);
    }
  }
  if (options.unprivileged && windows_build()) {
    const std::string prefix = setting("ICONTOOLS_UNPRIVILEGED_WINEPREFIX", "");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("HOME", setting("ICONTOOLS_UNPRIVILEGED_HOME", prefix.c_str()).c_str(), 1);
  }
  if (options.unprivileged && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
        setuid(UNPRIVILEGED_ID) != 0) {
      _exit(126);
    }
  }
  if (options.fchmodat2_error != 0 && !refuse_fchmodat2(options.fchmodat2_error)) {
    _exit(126);
  }
  exec_or_exit(argv);
}

// Waits for the child pid to end, up to deadline, when it is killed.
// Returns pid once it ended in time (its wait status stored in status), 0
// when it was killed, -1 when it cannot be waited for.
pid_t wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t waited = waitpid(pid, status, WNOHANG);
    if (waited != 0) {
      return waited;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Starts the DOS emulator's command argv with its standard files on
// /dev/null, or, for the Node runner, its output in the side folder's
// RUNNER.LOG; returns its process id, or -1.
pid_t start_emulator(const std::vector<std::string>& argv, const std::string& side) {
  const pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  const int null = open("/dev/null", O_RDWR);
  const int log = open((side + "/RUNNER.LOG").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, 0);
  dup2(log, 1);
  dup2(log, 2);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // DOSBox keeps its own settings in the home folder; each run its own.
  setenv("HOME", side.c_str(), 1);
  exec_or_exit(argv);
}

// Runs a tool (mkfs.fat, mtools) with its output on /dev/null; returns
// whether it ended with status 0.
bool run_tool(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Short names alone, as DOS without long-name services writes them.
    setenv("MTOOLS_NO_VFAT", "1", 1);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    exec_or_exit(argv);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Makes image a new FAT disk (a 1.44 MB floppy) holding what folder holds.
// Returns false when a tool failed.
bool make_fat_disk(const std::string& image, const std::string& folder) {
  fs::remove(image);
  // Found where the build found it: /sbin is on no user's PATH but root's.
  if (!run_tool({setting("ICONTOOLS_MKFS_FAT", "mkfs.fat"), "-C", image, "1440"})) {
    return false;
  }
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string at = "::/" + fs::relative(item.path(), folder).string();
    const bool done = item.is_directory()
                          ? run_tool({"mmd", "-i", image, at})
                          : run_tool({"mcopy", "-i", image, item.path().string(), at});
    if (!done) {
      return false;
    }
  }
  return true;
}

// Makes folder hold what the FAT disk image holds, and nothing else.
void copy_from_fat_disk(const std::string& image, const std::string& folder) {
  for (const auto& item : fs::directory_iterator(folder)) {
    fs::remove_all(item.path());
  }
  // An empty disk gives mcopy nothing to copy: that is no failure.
  run_tool({"mcopy", "-s", "-n", "-i", image, "::/*", folder + "/"});
}

// Runs program under DOSBox: one start per run, the scratch folder as C:
// (or, where the suite asks for a FAT disk (ICONTOOLS_DOS_DISK=fat), a
// floppy image that holds what it holds, as A:, copied back after the run),
// the programs' folder as D:, the side folder as E:. RUNDOS.COM (beside the
// programs) redirects standard output and error to files and records the
// exit status, which DOSBox itself does not report. Where the suite names a
// runner in ICONTOOLS_DOS_RUNNER (tests/dos/lfn/run.js), that runs the
// program instead, under DOSBox-X with long file names, and leaves the same
// files.
RunResult run_under_dosbox(Program program, const std::vector<std::string>& args,
                           const Scratch& scratch, const RunOptions& options) {
  RunResult result;
  const std::string bin = setting("ICONTOOLS_DOS_BIN", "");
  const std::string side = scratch.side();
  for (const char* name : {"OUT.TXT", "ERR.TXT", "STATUS.TXT", "GUARD.TXT", "ATTRIB.TXT"}) {
    fs::remove(side + "/" + name);
  }
  const char* name = program == Program::SPLAYR ? "SPLAYR.COM" : "GATHR.COM";
  std::string command = "d:\\RUNDOS.COM e:\\OUT.TXT e:\\ERR.TXT e:\\STATUS.TXT ";
  if (options.dos_critical_error_at_write > 0) {
    command += "/E" + std::to_string(options.dos_critical_error_at_write) + " ";
  } else if (options.dos_critical_error_at_look > 0) {
    command += "/L" + std::to_string(options.dos_critical_error_at_look) + " ";
  } else if (options.dos_break_at_write > 0) {
    command +=
        (options.dos_break_twice ? "/D" : "/B") + std::to_string(options.dos_break_at_write) + " ";
  }
  command += std::string("d:\\") + name;
  // DOS takes one command line: an argument with spaces goes in quotes.
  std::vector<std::string> quoted;
  for (const std::string& arg : args) {
    quoted.push_back(arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"");
    command += " " + quoted.back();
  }
  const std::string runner = setting("ICONTOOLS_DOS_RUNNER", "");
  std::vector<std::string> argv;
  if (!runner.empty()) {
    argv = {"env",
            std::string("ICONTOOLS_DOS_CMDLINE=") + (options.dos_command_line_variable ? "1" : "0"),
            std::string("ICONTOOLS_DOS_GUARD=") + (options.dos_guard_memory ? "1" : "0"),
            "ICONTOOLS_DOS_HIDE=" + options.dos_hide,
            "node",
            runner,
            setting("ICONTOOLS_DOS_EMULATORS", ""),
            bin,
            scratch.dir(),
            side,
            options.subdir,
            name};
    argv.insert(argv.end(), quoted.begin(), quoted.end());
  } else {
    argv = {setting("ICONTOOLS_LAUNCHER", "dosbox"), "-conf", side + "/dosbox.conf", "-noconsole"};
  }
  const std::string disk = side + "/A.IMG";
  if (dos_fat_disk() && !make_fat_disk(disk, scratch.dir())) {
    ADD_FAILURE() << "cannot make the FAT disk image " << disk;
    return result;
  }
  {
    std::ofstream conf(side + "/dosbox.conf");
    conf << "[sdl]\nfullscreen=false\n"
         << "[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
         << "[mixer]\nnosound=true\n"
         << "[speaker]\npcspeaker=false\ntandy=off\n"
         << "[autoexec]\n";
    if (dos_fat_disk()) {
      conf << "imgmount a \"" << disk << "\" -t floppy\n";
    } else {
      conf << "mount c \"" << scratch.dir() << "\"\n";
    }
    conf << "mount d \"" << bin << "\"\n"
         << "mount e \"" << side << "\"\n"
         << working_drive() << ":\n";
    if (!options.subdir.empty()) {
      conf << "cd \\" << options.subdir << "\n";
    }
    conf << command << "\nexit\n";
  }
  const pid_t pid = start_emulator(argv, side);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  // A run takes about a second; a loaded machine makes it several.
  int wait_status = 0;
  const pid_t waited =
      wait_until(pid, std::chrono::steady_clock::now() + run_time_limit(options), &wait_status);
  if (waited != pid) {
    ADD_FAILURE() << (waited == 0 ? "the emulator did not end in time" : "waitpid failed");
    return result;
  }
  if (dos_fat_disk()) {
    copy_from_fat_disk(disk, scratch.dir());
  }
  std::error_code missing;
  if (!fs::exists(side + "/STATUS.TXT", missing) || read_file(side + "/STATUS.TXT").empty()) {
    ADD_FAILURE() << "no exit status: the emulator did not run " << name << "; its log:\n"
                  << read_file(side + "/RUNNER.LOG");
    return result;
  }
  result.status = std::stoi(read_file(side + "/STATUS.TXT"));
  result.out = folded_line_ends(read_file(side + "/OUT.TXT"));
  result.err = read_file(side + "/ERR.TXT");
  return result;
}

// Returns a copy of the program at path in the scratch folder's side
// folder, which a run as another user is handed: the build's own file may
// lie where that user cannot reach it (a checkout in a home folder of mode
// 700).
std::string reachable_copy(const std::string& path, const Scratch& scratch) {
  const std::string copy = scratch.side() + "/" + fs::path(path).filename().string();
  std::error_code failed;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, failed);
  if (failed) {
    ADD_FAILURE() << "cannot copy " << path << " for another user to run: " << failed.message();
    return path;
  }
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

}  // namespace

RunResult run_program(Program program, const std::vector<std::string>& args, const Scratch& scratch,
                      RunOptions options) {
  if (platform_under_test() == Platform::DOS) {
    return run_under_dosbox(program, args, scratch, options);
  }
  std::vector<std::string> argv = options.wrapper;
  std::vector<std::string> command = command_of(program);
  if (options.unprivileged && geteuid() == 0 && !windows_build()) {
    command.back() = reachable_copy(command.back(), scratch);
  }
  argv.insert(argv.end(), command.begin(), command.end());
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, scratch, options);
}

namespace {

// Runs argv once, as run_command does.
RunResult run_once(const std::vector<std::string>& argv, const Scratch& scratch,
                   const RunOptions& options) {
  const std::string err_path = scratch.side() + "/stderr";

  RunResult result;
  // The Windows programs' output goes to a file, and the run ends when the
  // program does: a run that starts a new Wine session also starts Wine's
  // services, which inherit the program's output and outlive it. The other
  // programs write to a pipe, which a file size limit does not reach.
  const bool to_file = windows_build();
  const std::string out_path = scratch.side() + "/stdout";
  int out[2] = {-1, -1};
  if (to_file) {
    out[1] = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    out[1] = -1;
  }
  if (out[1] < 0) {
    ADD_FAILURE() << "cannot make the program's standard output";
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (pid == 0) {
    exec_child(argv, scratch, out[1], err_path, options);
  }
  close(out[1]);
  if (options.broken_pipe && !to_file) {
    // The reader goes at once: every write the program makes fails.
    close(out[0]);
    out[0] = -1;
  }
  if (options.while_running) {
    options.while_running(pid);
  }
  // A program that hangs (on a FIFO, say) fails the test instead of
  // stopping the suite.
  const auto deadline = std::chrono::steady_clock::now() + run_time_limit(options);
  bool in_time = true;
  if (out[0] >= 0 && !to_file) {
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      struct pollfd ready = {out[0], POLLIN, 0};
      const int polled = poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (polled == 0) {
        in_time = false;
        break;
      }
      if (polled < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got > 0) {
        result.out.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    close(out[0]);
  }
  // Output that stopped coming in time means the program is late too.
  int wait_status = 0;
  const pid_t waited =
      wait_until(pid, in_time ? deadline : std::chrono::steady_clock::now(), &wait_status);
  if (waited == 0) {
    ADD_FAILURE() << argv[0] << " did not end in time";
    return result;
  }
  if (waited != pid) {
    ADD_FAILURE() << "waitpid failed";
    return result;
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  if (to_file) {
    result.out = read_file(out_path);
  }
  EXPECT_NE(result.status, 126) << "the harness could not set up " << argv[0];
  EXPECT_NE(result.status, 127) << "cannot run " << argv[0];
  result.err = read_file(err_path);
  if (windows_build()) {
    result.out = folded_line_ends(result.out);
  }
  return result;
}

}  // namespace

RunResult run_command(const std::vector<std::string>& argv, const Scratch& scratch,
                      const RunOptions& options) {
  if (options.unprivileged && geteuid() == 0) {
    hand_over(fs::path(scratch.dir()).parent_path().string());
  }
  if (options.before_start) {
    options.before_start();
  }
  RunResult result = run_once(argv, scratch, options);
  // The programs end with status 0 or 2, and print their banner first:
  // status 1 with nothing printed is Wine that did not start them (a
  // loaded machine, its server starting or stopping). Such a start is made
  // once more, and said; a failure of the program never is.
  if (windows_build() && result.status == 1 && result.out.empty()) {
    std::cout << "Wine did not start " << argv[0]
              << " (status 1, nothing printed; it said: " << result.err << "); started once more."
              << std::endl;
    result = run_once(argv, scratch, options);
  }
  return result;
}

bool windows_build() {
  return platform_under_test() == Platform::WINDOWS;
}

bool dos_build() {
  return platform_under_test() == Platform::DOS;
}

bool can_run_unprivileged() {
  switch (platform_under_test()) {
    case Platform::NATIVE:
      return true;
    case Platform::WINDOWS:
      return !setting("ICONTOOLS_UNPRIVILEGED_WINEPREFIX", "").empty();
    case Platform::DOS:
      return false;
  }
  return false;
}

bool can_mount_privately() {
  if (platform_under_test() != Platform::NATIVE || geteuid() != 0) {
    return false;
  }
  static const bool can = [] {
    char folder[] = "/tmp/icontools-mount-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(own_mount_namespace() && remount_without_links(folder) ? 0 : 1);
    }
    int status = 0;
    const bool remounted =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    rmdir(folder);
    return remounted;
  }();
  return can;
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

RunOptions output_closed() {
  RunOptions options;
  options.closed_output = true;
  return options;
}

RunOptions in_subdir(const std::string& subdir) {
  RunOptions options;
  options.subdir = subdir;
  return options;
}

::testing::AssertionResult has_final_permission(const std::string& path) {
  const int mode = mode_of(path);
  const bool ok =
      platform_under_test() == Platform::NATIVE ? mode == 0600 : mode >= 0 && (mode & 0200) != 0;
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
