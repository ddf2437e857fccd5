// The DOS program's start, from the start code: the INT 23h and INT 24h
// handlers installed, the long-name services asked for, the command line
// read, then the run.
#include "core/console.h"
#include "core/program.h"
#include "hosts/dos/command_line.h"
#include "hosts/dos/dos_host.h"
#include "hosts/dos/guard.h"
#include "hosts/dos/int21.h"

// Where the start code hands over, with .bss zeroed and a stack set up.
extern "C" [[noreturn]] void dos_start() {
  static dos_host::DosHost host;
  static dos_host::CommandLine line;
  Registers vector;
  vector.ax = 0x2523;  // INT 23h, in this segment
  vector.dx = offset_of(reinterpret_cast<const void*>(&end_by_break));
  dos(vector);
  vector.ax = 0x2524;  // INT 24h, in this segment
  vector.dx = offset_of(reinterpret_cast<const void*>(&answer_fail));
  dos(vector);
  host.detect_long_names();
  host.set_line_cut(!line.read());
  const Arguments args = line.split();
  Console out(host);
  const int status = run_program(args, host, out);
  out.flush();
  exit_to_dos(status);
}

// What a trap calls in a program built with -ftrap-function=abort: the
// program ends at once.
extern "C" [[noreturn]] void abort() {
  exit_to_dos(255);
}
