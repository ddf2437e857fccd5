// The guard of the POSIX host: the ending signals' handler, the hold, and
// the host's calls that keep or hold what the guard removes.
#include "hosts/posix/guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/posix/posix_host.h"

namespace posix {

Leftover leftover;

namespace {

// While holds is above 0 (the program holds interrupts, or is making the
// guarded file and arming the guard), an ending signal only notes itself in
// pending, and acts once the last hold is let go. A flag rather than a
// blocked signal: holding costs no system call.
volatile sig_atomic_t holds = 0;
volatile sig_atomic_t pending = 0;

// The signals whose default action ends the program, but those that cannot
// be caught and those that tell of the program's own faults (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP); the real-time signals
// are added to them. SIGPIPE and SIGXFSZ are ignored instead.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls handle(signal) for each signal that ends a run early and leaves the
// guarded file to remove.
template <typename Handle>
void for_each_ending_signal(Handle handle) {
  for (const int s : ENDING_SIGNALS) {
    handle(s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    handle(s);
  }
}

// Stores the ending signals in set.
void ending_signals(sigset_t* set) {
  sigemptyset(set);
  for_each_ending_signal([&](int s) { sigaddset(set, s); });
}

// Removes the guarded file, if it is armed and its name still holds it.
// Async-signal-safe calls only.
void remove_leftover() {
  if (!leftover.armed) {
    return;
  }
  struct stat named;
  struct stat held;
  if (fstatat(leftover.folder, leftover.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ((leftover.file >= 0 && fstat(leftover.file, &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) ||
       (leftover.identified && named.st_dev == leftover.device &&
        named.st_ino == leftover.inode))) {
    unlinkat(leftover.folder, leftover.name, 0);
  }
  leftover.armed = 0;
}

// Removes the guarded file, then ends the program by signal_number as its
// default action does, so that whoever started it sees how it ended. Called
// with every ending signal blocked: the signal raised acts once they are
// let through again. Async-signal-safe calls only.
void end_by(int signal_number) {
  remove_leftover();
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

// The handler of every ending signal, which runs with all of them blocked:
// a second signal that comes meanwhile, or just before it began, finds this
// handler still installed and waits for it. While the program holds
// interrupts it only notes the signal.
extern "C" void on_ending_signal(int signal_number) {
  if (holds > 0) {
    if (pending == 0) {
      pending = signal_number;
    }
    return;
  }
  end_by(signal_number);
}

}  // namespace

void hold() {
  holds = holds + 1;
  in_order();
}

void let_go() {
  in_order();
  holds = holds - 1;
  in_order();
  if (holds == 0 && pending != 0) {
    sigset_t set;
    ending_signals(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    end_by(pending);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void handle_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for_each_ending_signal([](int s) {
    struct sigaction action = {};
    if (sigaction(s, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
      return;
    }
    // Never SA_RESETHAND: the kernel would put the default action back as
    // it takes the signal, before the handler's mask blocks the next one,
    // and a second signal then (Ctrl+C twice, timeout's signal to the
    // program and then to its group) would end the program at once.
    action = {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  });
}

void PosixHost::keep_if_interrupted() {
  leftover.armed = 0;
}

void PosixHost::hold_interrupts() {
  hold();
}

// A signal that came meanwhile acts here.
void PosixHost::release_interrupts() {
  let_go();
}

}  // namespace posix
