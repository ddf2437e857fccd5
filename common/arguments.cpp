#include "common/arguments.h"

#include "common/names.h"

bool check_arguments(const Arguments& args, Console& out, const char* usage) {
  if (args.count == 1) {
    return true;
  }
  out << usage;
  return false;
}

bool check_path_length(const char* path, Host& host, Console& out) {
  if (host.takes_path(path, icon_folder_length_of(path, host), LONGEST_MEMBER_NAME)) {
    return true;
  }
  out << "The path is too long.\n";
  return false;
}
