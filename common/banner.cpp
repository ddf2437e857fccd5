#include "common/banner.h"

void print_banner(std::ostream& out, const char* title) {
  // __DATE__ is "Mmm dd yyyy" with a space before a single-digit day.
  out << title << "\n"
      << "By the splayr and gathr developers.\n"
      << "Build Date:" << __DATE__ << "  " << __TIME__ << " GMT+01:00\n"
      << "\n";
}

bool check_arguments(const std::vector<std::string>& args, std::ostream& out, const char* usage) {
  if (args.size() == 1) {
    return true;
  }
  out << usage;
  return false;
}
