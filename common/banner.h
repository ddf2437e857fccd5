// How every run of both programs starts: the banner and the argument check.
#ifndef ICONTOOLS_COMMON_BANNER_H_
#define ICONTOOLS_COMMON_BANNER_H_

#include <ostream>
#include <string>
#include <vector>

// Exit status after a run that passed the argument check, failed or not.
constexpr int EXIT_RUN_OVER = 0;
// Exit status after the usage text.
constexpr int EXIT_USAGE = 2;

// Writes the title, the by-line, the build date and an empty line.
void print_banner(std::ostream& out, const char* title);

// Returns true when args holds exactly one argument; otherwise writes usage.
bool check_arguments(const std::vector<std::string>& args, std::ostream& out, const char* usage);

#endif  // ICONTOOLS_COMMON_BANNER_H_
