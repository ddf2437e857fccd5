// Runs a built program the way a user does, in a scratch folder, and captures
// what it printed and its exit status. Which build runs is a setting: the
// environment variables ICONTOOLS_SPLAYR and ICONTOOLS_GATHR name the
// programs (default: the ones this build made), and ICONTOOLS_LAUNCHER a
// command put before them (an emulator, say), split at spaces. Where
// ICONTOOLS_PLATFORM is "windows" the programs are Windows builds; where it
// is "dos", ICONTOOLS_DOS_BIN names the folder of SPLAYR.COM, GATHR.COM and
// RUNDOS.COM, run by DOSBox (ICONTOOLS_LAUNCHER). The line ends of both
// (CR LF) are folded to LF before a test sees them.
#ifndef ICONTOOLS_TESTS_SUPPORT_PROGRAM_H_
#define ICONTOOLS_TESTS_SUPPORT_PROGRAM_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

enum class Program { SPLAYR, GATHR };

struct RunOptions {
  // Run as an unprivileged user, so that permission bits hold even when the
  // tests run as root (the scratch folder is handed to that user first).
  bool unprivileged = false;
  // The largest file the run may write, in bytes; 0 for no limit. A write
  // past it raises SIGXFSZ, which the run finds as the shell leaves it: not
  // ignored.
  long file_size_limit = 0;
  // The working directory, relative to the scratch folder; empty for itself.
  std::string subdir;
  // Standard output closed, as `program >&-` leaves it; nothing is captured.
  bool closed_output = false;
  // Standard output a pipe whose reader has gone, as `program | head -1`
  // leaves it once head ends; nothing is captured.
  bool broken_pipe = false;
  // A folder (relative to the scratch folder) where the program follows no
  // symbolic link: remounted so in a mount namespace of its own (see
  // can_mount_privately()).
  std::string no_links_followed;
  // No /proc, as in a chroot or a minimal container: an empty folder
  // mounted over it in a mount namespace of the run's own (see
  // can_mount_privately()).
  bool no_proc = false;
  // fchmodat2 refused with this error (a seccomp filter), native programs
  // only: ENOSYS as on a kernel without it (before Linux 6.6), EPERM as
  // older container runtimes and systemd's SystemCallErrorNumber= answer a
  // call they do not know; 0 for none.
  int fchmodat2_error = 0;
  // Under DOSBox, Ctrl+C pressed during the program's n-th write (as DOS
  // with BREAK ON finds it there), n counted from 1; 0 for none. See
  // tests/dos/rundos.cpp.
  int dos_break_at_write = 0;
  // With dos_break_at_write, Ctrl+C pressed again at the DOS call after
  // that write, whichever it is: a second press still in the keyboard
  // buffer, which DOS finds at the first call the handler of the first
  // makes.
  bool dos_break_twice = false;
  // Under DOSBox, a critical error (a write-protected disk) met at the
  // program's n-th write, n counted from 1; 0 for none. See
  // tests/dos/rundos.cpp.
  int dos_critical_error_at_write = 0;
  // The same at the program's n-th look at a file's attributes.
  int dos_critical_error_at_look = 0;
  // Under DOSBox-X with long names, the command line put in the CMDLINE
  // variable too, as DOS systems that take lines longer than the command
  // tail put it.
  bool dos_command_line_variable = false;
  // Under DOSBox-X with long names, the memory past the program's segment
  // watched (tests/dos/memguard.cpp): what changed there is left in
  // GUARD.TXT in the scratch folder's side folder.
  bool dos_guard_memory = false;
  // Under DOSBox-X with long names, the file of this name in the working
  // directory given the hidden and system attributes and cleared of its
  // archive attribute before the run; its attributes after it are left in
  // ATTRIB.TXT in the side folder ("-HSA").
  std::string dos_hide;
  // The longest the run may take, where a test knows it takes longer than
  // the suite's limit for one run (ICONTOOLS_RUN_SECONDS, else 120 s);
  // 0 for that limit.
  int seconds = 0;
  // A command put before the program (a tracer, say), native programs only.
  std::vector<std::string> wrapper;
  // Called after the scratch folder is handed over (for an unprivileged
  // run), just before the program starts.
  std::function<void()> before_start;
  // Called with the program's process id as soon as it runs, before its
  // output is read: a test's way to act while it runs (a signal, say).
  std::function<void(pid_t)> while_running;
};

// Returns whether runs as an unprivileged user are possible: always for the
// native programs; for Windows builds only where ICONTOOLS_UNPRIVILEGED_WINEPREFIX
// names a Wine prefix of that user's (and ICONTOOLS_UNPRIVILEGED_HOME its
// home); never under DOSBox, which ignores permissions and the read-only
// attribute.
bool can_run_unprivileged();

// Returns whether a run can have a mount namespace of its own, as
// RunOptions::no_links_followed needs: root where the kernel allows it.
bool can_mount_privately();

// Returns options for a run as an unprivileged user.
RunOptions unprivileged();
// Returns options for a run that may write files of at most bytes bytes.
RunOptions size_limit(long bytes);
// Returns options for a run in the scratch folder's subfolder subdir.
RunOptions in_subdir(const std::string& subdir);
// Returns options for a run with standard output closed.
RunOptions output_closed();

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or -1 if the program did not exit normally
  int signal = 0;   // the signal that ended the program, if one did
};

// Runs program with args, in scratch.dir() unless options say otherwise.
RunResult run_program(Program program, const std::vector<std::string>& args, const Scratch& scratch,
                      RunOptions options = {});

// Runs the command argv (a program, through Wine where the programs under
// test are Windows builds, then its arguments) as run_program runs the
// programs under test, in scratch.dir() unless options say otherwise.
RunResult run_command(const std::vector<std::string>& argv, const Scratch& scratch,
                      const RunOptions& options = {});

// Returns whether the programs under test are Windows builds.
bool windows_build();
// Returns whether the programs under test are DOS builds.
bool dos_build();

// Returns success when path has the permission a finished output gets:
// owner read and write only on POSIX, not read-only on Windows and DOS.
::testing::AssertionResult has_final_permission(const std::string& path);

// Returns the title of program's banner.
const char* title_of(Program program);

// Returns what follows a well-formed banner of title in out; fails the test
// when the banner is missing or malformed.
std::string after_banner(const std::string& out, const char* title);

#endif  // ICONTOOLS_TESTS_SUPPORT_PROGRAM_H_
