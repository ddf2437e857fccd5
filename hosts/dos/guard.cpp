// The guard of the DOS host: the INT 23h and INT 24h handlers, and the
// host's call that lets go of a hold.
#include "hosts/dos/guard.h"

#include "hosts/dos/dos_host.h"
#include "hosts/dos/int21.h"

namespace dos_host {

Leftover leftover;
volatile uint8_t interrupts_held = 0;
volatile uint8_t interrupt_pending = 0;
// Set while the guarded file is being removed: Ctrl+C pressed again then
// (DOS finds it at the close or the removal) waits for the removal's end.
static volatile uint8_t removing = 0;

// Ctrl+C pressed meanwhile ends the program now, as it would have.
void DosHost::release_interrupts() {
  interrupts_held = static_cast<uint8_t>(interrupts_held - 1);
  if (interrupts_held == 0 && interrupt_pending) {
    remove_leftover();
    exit_to_dos(EXIT_BY_BREAK);
  }
}

}  // namespace dos_host

extern "C" void remove_leftover() {
  if (!dos_host::leftover.armed) {
    return;
  }
  dos_host::removing = 1;
  dos_host::leftover.armed = 0;
  if (dos_host::leftover.handle != dos_host::NO_HANDLE) {
    Registers r;
    r.ax = 0x3E00;
    r.bx = dos_host::leftover.handle;
    dos(r);
  }
  Registers r;
  r.ax = dos_host::leftover.long_names ? 0x7141 : 0x4100;
  r.dx = offset_of(dos_host::leftover.path);
  dos(r, dos_host::leftover.long_names);
  dos_host::removing = 0;
}

// What the INT 23h handler tells DOS: 1 to end the program, 0 to go on.
extern "C" {
volatile uint8_t break_ends = 1;
}

// Decides what Ctrl+C does now: while interrupts are held, or while the
// guarded file is being removed (a second press), it is noted and waits;
// else the guarded file is removed and the program ends.
extern "C" void on_break() {
  if (dos_host::interrupts_held || dos_host::removing) {
    dos_host::interrupt_pending = 1;
    break_ends = 0;
    return;
  }
  remove_leftover();
  break_ends = 1;
}

// The Ctrl+C and Ctrl+Break handler (INT 23h), which DOS calls when it finds
// one of them pressed: on_break() decides, and the handler asks DOS to end
// the program as DOS's own handler does (a far return with the carry set),
// or to go on (the carry clear).
__asm__(
    ".pushsection .text.end_by_break, \"ax\"\n"
    ".globl end_by_break\n"
    "end_by_break:\n"
    "  pushal\n"
    "  pushw %ds\n"
    "  pushw %es\n"
    "  pushw %cs\n"
    "  popw %ds\n"
    "  pushw %cs\n"
    "  popw %es\n"
    "  cld\n"
    "  calll on_break\n"
    "  popw %es\n"
    "  popw %ds\n"
    "  popal\n"
    "  cmpb $0, %cs:break_ends\n"
    "  je 1f\n"
    "  stc\n"
    "  lretw\n"
    "1:\n"
    "  clc\n"
    "  lretw\n"
    ".popsection\n");

// The critical-error handler (INT 24h), which DOS calls when a disk cannot
// be read or written (write-protected, missing): it answers Fail, so that
// the call returns an error that the run reports and cleans up after, as
// every other failed call. DOS 3.1 and later take Fail.
__asm__(
    ".pushsection .text.answer_fail, \"ax\"\n"
    ".globl answer_fail\n"
    "answer_fail:\n"
    "  movb $3, %al\n"
    "  iretw\n"
    ".popsection\n");
