// Runs the native programs under strace, which lists the system calls a run
// makes and can tamper with any one of them: make it fail, or send a signal
// as it begins. The end-to-end tests reach every call of a run in turn so.
#ifndef ICONTOOLS_TESTS_SUPPORT_TRACER_H_
#define ICONTOOLS_TESTS_SUPPORT_TRACER_H_

#include <string>
#include <utility>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/scratch.h"

// One system call of a run, by name and by how many of that name came
// before it (counted from 1), as strace counts them.
struct SystemCall {
  std::string name;
  int invocation = 1;
};

// Returns why strace cannot serve here, or "" where it can.
std::string tracer_refused();

// Returns options that run a program under strace, which writes the system
// calls it makes to scratch's side folder and, where tamper is given (an
// action such as "signal=SIGINT" or "error=EIO"), does it to call. Options
// given are kept (a file size limit, say).
RunOptions traced(const Scratch& scratch, RunOptions options = {}, const SystemCall* call = nullptr,
                  const std::string& tamper = "");

// Returns every system call the last traced run in scratch made, in order.
std::vector<SystemCall> calls_traced(const Scratch& scratch);

// Returns the calls of the last traced run in scratch that came once the
// program's signal handlers were in place: those of the program's own work,
// and none of the C library's start (where a failure ends the program
// before it runs, and a signal before it has made anything).
std::vector<SystemCall> calls_after_start(const Scratch& scratch);

#endif  // ICONTOOLS_TESTS_SUPPORT_TRACER_H_
