/*
 * Runs shell commands through popen and collects their output, and builds on that a check for
 * whether an outside tool is present and is the expected one. Names put into a command line pass
 * through quoted() first.
 */
#include "tests/support/tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

bool have_tool(const std::string& name, const std::string& maker) {
  std::string out;
  const bool there = shell("command -v " + quoted(name) + " >/dev/null 2>&1", &out) == 0;
  bool theirs = there;
  if (there && !maker.empty()) {
    std::string version;
    // Both spellings are tried and both streams kept, because only the text is searched for the
    // maker; the exit status is not looked at.
    shell(quoted(name) + " -version 2>&1; " + quoted(name) + " --version 2>&1", &version);
    theirs = version.find(maker) != std::string::npos;
  }
  if (theirs) {
    return true;
  }
  const std::string why =
      !there ? name + " is not installed"
             : name + " on PATH is not " + maker + "'s: its version does not name " + maker;
  if (std::getenv("ICONTOOLS_REQUIRE_TOOLS") != nullptr) {
    ADD_FAILURE() << why << ", and it is required here";
  }
  std::printf("%s\n", why.c_str());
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
  // Reading to the end before pclose keeps a command with much output from blocking on a full
  // pipe.
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out->append(buffer, got);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}
