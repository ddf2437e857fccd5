// Runs a program as in a container that holds nothing but it: a root
// folder of its own, with the program and the folder the tests work in (at
// the same path, so that their paths hold) and nothing else (no C library,
// no /proc, no /dev). The working directory stays the caller's. Needs root
// (a mount namespace of its own, chroot); elsewhere (a run as another user)
// the program runs as it is. It opens no file: the program is mounted in,
// so that neither a closed standard output nor a file size limit meets a
// file of its own.
// Usage: empty_root FOLDER PROGRAM [ARGUMENT...]
// Ends as the program ended: its exit status, or the signal that ended it.
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Makes path and its parents, each a folder; returns false on failure.
bool make_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

volatile pid_t program_id = 0;

extern "C" void pass_on(int signal_number) {
  kill(program_id, signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: empty_root FOLDER PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (geteuid() != 0) {
    execv(argv[2], argv + 2);
    return 127;
  }
  char here[4096];
  char root[] = "/tmp/empty-root-XXXXXX";
  if (getcwd(here, sizeof here) == nullptr || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || mkdtemp(root) == nullptr) {
    perror("empty_root");
    return 126;
  }
  const std::string inside = std::string(root) + folder;
  const std::string program = std::string(root) + "/program";
  const int made = mknod(program.c_str(), S_IFREG | 0755, 0);
  if (!make_folders(inside) || made != 0 ||
      mount(folder.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
      mount(argv[2], program.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    perror("empty_root");
    return 126;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (chroot(root) != 0 || chdir(here) != 0) {
      perror("empty_root");
      _exit(126);
    }
    argv[2] = const_cast<char*>("/program");
    execv("/program", argv + 2);
    _exit(127);
  }
  // The signals the caller sends this one go on to the program, whose end
  // this one's follows.
  program_id = child;
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
    signal(s, pass_on);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  umount2(inside.c_str(), MNT_DETACH);
  umount2(program.c_str(), MNT_DETACH);
  unlink(program.c_str());
  for (std::string path = inside; path.size() > strlen(root);
       path = path.substr(0, path.rfind('/'))) {
    rmdir(path.c_str());
  }
  rmdir(root);
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
