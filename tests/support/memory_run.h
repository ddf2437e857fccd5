// Runs splayr or gathr in-process on an in-memory host, as the unit tests and
// the fault-injection tests do.
#ifndef ICONTOOLS_TESTS_SUPPORT_MEMORY_RUN_H_
#define ICONTOOLS_TESTS_SUPPORT_MEMORY_RUN_H_

#include <string>
#include <vector>

#include "hosts/memory/memory_host.h"
#include "tests/support/program.h"

struct MemoryRun {
  std::string out;  // everything written to standard output
  int status = -1;  // the exit status
};

// Runs program with args on host, counting its operations from 1, and fails
// the test when the run leaves a file or folder open.
MemoryRun run_in_memory(Program program, const std::vector<std::string>& args, MemoryHost& host);

// Returns where gathr's report says the complete icon was left, or "".
std::string kept_path(const std::string& report);

#endif  // ICONTOOLS_TESTS_SUPPORT_MEMORY_RUN_H_
