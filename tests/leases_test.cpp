// Files another program holds a lease on (as Samba's oplocks and the NFS
// server's delegations do): both programs wait, as the shell's own `>` and
// `<` would, until the holder gives the lease up, and then go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

volatile sig_atomic_t lease_broken = 0;

extern "C" void on_lease_break(int) {
  lease_broken = 1;
}

// Another process holding a lease on a file: a read lease, which an open
// for writing breaks, or a write lease, which any open breaks. Asked to
// give it up, it waits a fifth of a second, then does.
class LeaseHolder {
 public:
  LeaseHolder(const std::string& path, bool write) {
    int ready[2];
    if (pipe(ready) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      signal(SIGIO, on_lease_break);
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const char taken = fd >= 0 && fcntl(fd, F_SETLEASE, write ? F_WRLCK : F_RDLCK) == 0;
      if (::write(ready[1], &taken, 1) != 1 || !taken) {
        _exit(2);
      }
      close(ready[1]);
      // Asked, or after a minute without: the test is over.
      for (int i = 0; i < 600 && !lease_broken; ++i) {
        usleep(100000);
      }
      usleep(200000);
      fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(lease_broken ? 0 : 1);
    }
    close(ready[1]);
    char taken = 0;
    taken_ = pid_ > 0 && read(ready[0], &taken, 1) == 1 && taken == 1;
    close(ready[0]);
  }
  ~LeaseHolder() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  bool taken() const { return taken_; }
  // Returns whether the holder was asked to give its lease up, and did.
  bool gave_it_up() {
    int status = 0;
    waited_ = waitpid(pid_, &status, 0) == pid_;
    return waited_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool taken_ = false;
  bool waited_ = false;
};

TEST(Leases, ALeasedIconMemberOrInputIsWaitedForAndTaken) {
  if (platform_under_test() != Platform::NATIVE) {
    GTEST_SKIP() << "leases are Linux's (fcntl F_SETLEASE)";
  }
  const struct {
    const char* what;
    Program program;
    const char* leased;
    bool write_lease;
  } cases[] = {
      {"gathr's icon, under a read lease", Program::GATHR, "icons.ico", false},
      {"a member, under a write lease", Program::GATHR, "icons/ICON1.PNG", true},
      {"splayr's icon, under a write lease", Program::SPLAYR, "icons.ico", true},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    scratch.write("icons.ico", c.program == Program::GATHR ? OLD_ICON : ICON);
    scratch.write("icons/ICON0.ICO", single_ico(DIB16));
    scratch.write("icons/ICON1.PNG", PNG256.data);
    LeaseHolder holder(scratch.path(c.leased), c.write_lease);
    if (!holder.taken()) {
      GTEST_SKIP() << "the system gives no lease here (fs.leases-enable, or a file system "
                      "without leases)";
    }
    const RunResult result = run_program(c.program, {"icons.ico"}, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(c.program)),
              c.program == Program::GATHR ? ICON_PACKED : ICON_EXTRACTED)
        << c.what;
    EXPECT_TRUE(read_file(scratch.path("icons.ico")) == ICON) << c.what;
    EXPECT_TRUE(holder.gave_it_up()) << c.what;
  }
}

}  // namespace
