// Other programs the tests use to check what the commands wrote.
#ifndef ICONTOOLS_TESTS_SUPPORT_TOOLS_H_
#define ICONTOOLS_TESTS_SUPPORT_TOOLS_H_

#include <string>

// Returns whether the command name can be run and, where maker is given, is
// the maker's own: its version (-version or --version) names it, as
// ImageMagick's convert does and a stand-in under that name does not.
// Where the environment variable ICONTOOLS_REQUIRE_TOOLS is set, a missing
// tool fails the test; either way a missing one is said once, on standard
// output.
bool have_tool(const std::string& name, const std::string& maker = "");

// Runs command with the shell; stores its standard output in out and returns
// its exit status (-1 if it did not exit normally).
int shell(const std::string& command, std::string* out);

// Returns path quoted for the shell.
std::string quoted(const std::string& path);

#endif  // ICONTOOLS_TESTS_SUPPORT_TOOLS_H_
