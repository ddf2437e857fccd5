#include "common/banner.h"

#include "common/bytes.h"

void print_banner(Console& out, const char* title) {
  // __DATE__ is "Mmm dd yyyy" with a space before a single-digit day.
  out << title << "\n"
      << "By the splayr and gathr developers.\n"
      << "Build Date:" << __DATE__ << "  " << __TIME__ << " GMT+01:00\n"
      << "\n";
}

bool check_arguments(const Arguments& args, Console& out, const char* usage) {
  if (args.count == 1) {
    return true;
  }
  out << usage;
  return false;
}

bool check_path_length(const char* path, const Host& host, Console& out) {
  if (text_length(path) <= host.path_capacity()) {
    return true;
  }
  out << "The path is too long.\n";
  return false;
}
