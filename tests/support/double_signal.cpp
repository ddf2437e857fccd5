// Plays GNU timeout when its time is up, and a user who presses Ctrl+C
// twice: starts a program in a process group of its own, waits until a file
// in a folder whose name starts with a prefix holds some bytes (the program
// is writing it), then sends the program a signal and at once, ignoring
// that signal itself, sends it to the whole group. Ends as the program
// ended: its exit status, or 128 and the signal that ended it.
// Usage: double_signal SIGNAL FOLDER PREFIX BYTES MICROSECONDS -- PROGRAM [ARGUMENT...]
//   SIGNAL: INT, TERM or HUP; MICROSECONDS: how long to wait between the
//   two signals (the moment the program takes the first one varies: a test
//   tries several)
// Where the program ends before the file has grown so far, or before the
// wait for it sees so, it writes NOT_SIGNALLED to standard error.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const char NOT_SIGNALLED[] = "double_signal: the program ended before it was signalled\n";

// Returns whether a file in folder whose name starts with prefix holds at
// least bytes bytes.
bool grown(const std::string& folder, const std::string& prefix, long long bytes) {
  DIR* listing = opendir(folder.c_str());
  bool found = false;
  while (const dirent* entry = listing == nullptr ? nullptr : readdir(listing)) {
    struct stat st;
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
        stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && st.st_size >= bytes) {
      found = true;
      break;
    }
  }
  if (listing != nullptr) {
    closedir(listing);
  }
  return found;
}

// Returns a monotonic time in nanoseconds.
long long nanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || strcmp(argv[6], "--") != 0) {
    fprintf(stderr,
            "usage: double_signal SIGNAL FOLDER PREFIX BYTES MICROSECONDS -- PROGRAM "
            "[ARGUMENT...]\n");
    return 2;
  }
  const int signal_number = strcmp(argv[1], "TERM") == 0  ? SIGTERM
                            : strcmp(argv[1], "HUP") == 0 ? SIGHUP
                                                          : SIGINT;
  const std::string folder = argv[2];
  const std::string prefix = argv[3];
  const long long bytes = atoll(argv[4]);
  const long long gap = atoll(argv[5]) * 1000;
  if (setpgid(0, 0) != 0) {
    perror("setpgid");
    return 2;
  }
  signal(signal_number, SIG_DFL);
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[7], argv + 7);
    _exit(127);
  }
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) {
      fputs(NOT_SIGNALLED, stderr);
      break;
    }
    if (grown(folder, prefix, bytes)) {
      kill(child, signal_number);
      signal(signal_number, SIG_IGN);
      // Waited for by the clock, not by sleeping, which takes far longer.
      const long long start = nanoseconds();
      while (nanoseconds() - start < gap) {
      }
      kill(0, signal_number);
      waitpid(child, &status, 0);
      break;
    }
    const struct timespec pause = {0, 200000};
    nanosleep(&pause, nullptr);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
