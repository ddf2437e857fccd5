#include "common/banner.h"

#include "common/bytes.h"
#include "common/names.h"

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

bool check_path_length(const char* path, Host& host, Console& out) {
  if (host.takes_path(path, folder_length_of(path, host), LONGEST_MEMBER_NAME)) {
    return true;
  }
  out << "The path is too long.\n";
  return false;
}
