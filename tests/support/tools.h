// Other programs the tests use to check what the commands wrote.
#ifndef ICONTOOLS_TESTS_SUPPORT_TOOLS_H_
#define ICONTOOLS_TESTS_SUPPORT_TOOLS_H_

#include <string>

// Returns whether the command name can be run. Where the environment
// variable ICONTOOLS_REQUIRE_TOOLS is set, a missing tool fails the test.
bool have_tool(const std::string& name);

// Runs command with the shell; stores its standard output in out and returns
// its exit status (-1 if it did not exit normally).
int shell(const std::string& command, std::string* out);

// Returns path quoted for the shell.
std::string quoted(const std::string& path);

#endif  // ICONTOOLS_TESTS_SUPPORT_TOOLS_H_
