// What Ctrl+C, Ctrl+Break or a critical error leaves to remove: the guarded
// file, removed by the handler of INT 23h before DOS ends the program; while
// interrupts are held the handler only notes Ctrl+C, which acts when they
// are let go. A critical error (INT 24h) is answered Fail.
#ifndef ICONTOOLS_HOSTS_DOS_GUARD_H_
#define ICONTOOLS_HOSTS_DOS_GUARD_H_

#include <stdint.h>

#include "core/path.h"

namespace dos_host {

// What Ctrl+C or Ctrl+Break leaves to remove: the guarded file (the
// temporary file made last, or a member being written), by its handle
// (while it is open) and its full path, as long as it is armed.
constexpr uint16_t NO_HANDLE = 0xFFFF;
struct Leftover {
  volatile uint8_t armed = 0;
  uint16_t handle = NO_HANDLE;
  bool long_names = false;
  char path[PATH_BYTES + 1] = {};
};
extern Leftover leftover;

// While interrupts are held (a count of holds), Ctrl+C and Ctrl+Break wait:
// the INT 23h handler notes them and lets the program go on.
extern volatile uint8_t interrupts_held;
extern volatile uint8_t interrupt_pending;

}  // namespace dos_host

// Removes the guarded file, if it is armed: what an interruption leaves to
// do. DOS calls may be made from INT 23h.
extern "C" void remove_leftover();
// The Ctrl+C and Ctrl+Break handler (INT 23h) and the critical-error
// handler (INT 24h) the start code installs.
extern "C" void end_by_break();
extern "C" void answer_fail();

#endif  // ICONTOOLS_HOSTS_DOS_GUARD_H_
