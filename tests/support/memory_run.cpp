/*
 * Calls either program's run function directly on a memory host, then collects its exit status and
 * output and checks that no handle stays open. A separate helper picks a path out of the printed
 * report.
 */
#include "tests/support/memory_run.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "extract/splayr_run.h"
#include "pack/gathr_run.h"

MemoryRun run_in_memory(Program program, const std::vector<std::string>& args, MemoryHost& host) {
  // These pointers borrow from args, which must stay unchanged during the run.
  std::vector<const char*> values;
  for (const std::string& arg : args) {
    values.push_back(arg.c_str());
  }
  const Arguments arguments = {static_cast<int>(values.size()), values.data()};
  host.start_run();
  MemoryRun run;
  {
    // Destroyed at the end of this block, before the output is read.
    Console out(host);
    run.status = program == Program::SPLAYR ? splayr_run(arguments, host, out)
                                            : gathr_run(arguments, host, out);
  }
  run.out = std::string(host.standard_output());
  // Every run closes what it opened, whatever became of it: a handle left
  // open counts against the system's limit (on DOS, FILES=).
  EXPECT_EQ(host.open_files(), 0u) << "the run left a file open";
  EXPECT_EQ(host.open_folders(), 0u) << "the run left a folder held open";
  return run;
}

std::string kept_path(const std::string& report) {
  const std::string marker = "The complete icon was left in ";
  const size_t at = report.find(marker);
  if (at == std::string::npos) {
    return "";
  }
  const size_t start = at + marker.size();
  // Without a line end after the path, the count exceeds what remains and substr stops at the
  // report's end.
  return report.substr(start, report.find('\n', start) - start);
}
