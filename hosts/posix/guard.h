// What a signal that ends the program leaves to remove: the guarded file (the
// temporary file, or a member being written), and the handler that removes
// it before the program ends as the signal would end it. While the program
// makes the guarded file, or replaces the icon, it holds the ending signals:
// they act when it lets go.
#ifndef ICONTOOLS_HOSTS_POSIX_GUARD_H_
#define ICONTOOLS_HOSTS_POSIX_GUARD_H_

#include <limits.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>

namespace posix {

// What is left to remove if a signal ends the program: the guarded file (the
// temporary file, or a member being written), by its folder and name, and
// only while the name holds that file: the file itself while it is open,
// else the identity looked at (where one was). The folder, name and file are
// stored before armed is set, and armed is cleared before they change, so
// that a handler never reads them half written.
struct Leftover {
  volatile sig_atomic_t armed = 0;
  int folder = -1;
  volatile sig_atomic_t file = -1;
  volatile sig_atomic_t identified = 0;
  dev_t device = 0;
  ino_t inode = 0;
  char name[NAME_MAX + 1] = {};
};
extern Leftover leftover;

// Keeps the compiler from moving the stores before it past the stores after
// it, as a signal handler sees them.
inline void in_order() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Holds ending signals until the matching let_go().
void hold();
// Lets go of a hold; at the last, a signal noted meanwhile acts now.
void let_go();

// Holds ending signals for its scope.
class Held {
 public:
  Held() { hold(); }
  ~Held() { let_go(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// Installs the handler of every ending signal the caller does not ignore;
// a closed standard output, or a file grown past the size limit, is a write
// that fails instead of the end of the run.
void handle_signals();

}  // namespace posix

#endif  // ICONTOOLS_HOSTS_POSIX_GUARD_H_
