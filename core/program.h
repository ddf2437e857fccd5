// The program a host runs: each host's entry point sets itself up, then
// calls run_program once with the command line.
#ifndef ICONTOOLS_CORE_PROGRAM_H_
#define ICONTOOLS_CORE_PROGRAM_H_

#include "core/console.h"
#include "core/host.h"

// Runs the program with args on host, writing to out. Returns the exit status.
int run_program(const Arguments& args, Host& host, Console& out);

#endif  // ICONTOOLS_CORE_PROGRAM_H_
