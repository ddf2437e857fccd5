/*
 * Runs shell commands through popen and collects their output; the tool check quotes the name and
 * uses the same runner.
 */
#include "tests/support/tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

bool have_tool(const std::string& name) {
  std::string ignored;
  if (shell("command -v " + quoted(name) + " >/dev/null 2>&1", &ignored) == 0) {
    return true;
  }
  if (std::getenv("ICONTOOLS_REQUIRE_TOOLS") != nullptr) {
    // Records a failure without stopping the test; the caller still gets false.
    ADD_FAILURE() << name << " is required here but not installed";
  }
  return false;
}

int shell(const std::string& command, std::string* out) {
  out->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  char buffer[4096];
  size_t got;
  // Reads to the end before pclose, keeping any NUL bytes.
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out->append(buffer, got);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    // A quote closes the string, adds \' and reopens it: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}
