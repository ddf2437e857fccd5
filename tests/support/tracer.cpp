/*
 * Puts strace in front of a run, through the run's wrapper, and reads back the list of system
 * calls from the trace it leaves in the side folder. A call taken from one traced run, with its
 * name and invocation number, can be handed to traced() to have strace tamper with that same call
 * in another run. The trace must be read before the next traced run with the same scratch folder,
 * which writes to the same path.
 */
#include "tests/support/tracer.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/support/platform.h"
#include "tests/support/tools.h"

namespace {

std::string trace_path(const Scratch& scratch) {
  return scratch.side() + "/trace";
}

}  // namespace

std::string tracer_refused() {
  if (platform_under_test() != Platform::NATIVE) {
    return "strace reaches the native programs only";
  }
  std::string ignored;
  if (shell("strace -V", &ignored) != 0) {
    return "needs strace (Debian package strace)";
  }
  return "";
}

RunOptions traced(const Scratch& scratch, RunOptions options, const SystemCall* call,
                  const std::string& tamper) {
  // LeakSanitizer, where the programs are built with it, cannot work under
  // a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // This replaces any wrapper already in options. The leak setting goes after the existing
  // ASAN_OPTIONS, so those are kept.
  options.wrapper = {
      "env",
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0",
      "strace",
      "-f",
      "-qq",
      "-o",
      trace_path(scratch)};
  if (call != nullptr) {
    options.wrapper.push_back("-e");
    // For the second fsync and the tamper text "error=EIO" this gives
    // "inject=fsync:error=EIO:when=2".
    options.wrapper.push_back("inject=" + call->name + ":" + tamper +
                              ":when=" + std::to_string(call->invocation));
  }
  // A limit on the files the run writes is the program's, not the trace's.
  if (options.file_size_limit > 0) {
    // prlimit comes after strace, so it limits the program alone; the option is then cleared so
    // that the runner does not limit strace too.
    options.wrapper.insert(options.wrapper.end(),
                           {"prlimit", "--fsize=" + std::to_string(options.file_size_limit), "--"});
    options.file_size_limit = 0;
  }
  return options;
}

std::vector<SystemCall> calls_traced(const Scratch& scratch) {
  std::vector<SystemCall> calls;
  std::map<std::string, int> seen;
  std::ifstream trace(trace_path(scratch));
  for (std::string line; std::getline(trace, line);) {
    // "PID name(arguments) = result": a line that resumes an earlier call,
    // or tells of a signal or the end, names none.
    size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
      ++at;
    }
    while (at < line.size() && line[at] == ' ') {
      ++at;
    }
    // In "123 openat(AT_FDCWD" the name starts at 4 and the bracket is at 10, which gives
    // "openat".
    const size_t open = line.find('(', at);
    if (open == std::string::npos || open == at) {
      continue;
    }
    const std::string name = line.substr(at, open - at);
    bool plain = true;
    for (const char c : name) {
      plain = plain && (std::islower(static_cast<unsigned char>(c)) ||
                        std::isdigit(static_cast<unsigned char>(c)) || c == '_');
    }
    if (plain) {
      // Invocations count from 1 for each name, over all processes in the trace together.
      calls.push_back({name, ++seen[name]});
    }
  }
  return calls;
}

// Drops everything up to and including the last rt_sigaction, or nothing when there is none. The
// calls were numbered before the cut, so their invocation numbers still count from the start of
// the trace, as traced() needs them.
std::vector<SystemCall> calls_after_start(const Scratch& scratch) {
  const std::vector<SystemCall> calls = calls_traced(scratch);
  size_t from = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "rt_sigaction") {
      from = i + 1;
    }
  }
  return std::vector<SystemCall>(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end());
}
