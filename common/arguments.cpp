/*
 * Accepts a run with exactly one argument and finds the folder part of a path; both functions
 * print their own message on failure.
 */
#include "common/arguments.h"

#include "common/names.h"

bool check_arguments(const Arguments& args, Console& out, const char* usage) {
  if (args.count == 1) {
    return true;
  }
  out << usage;
  return false;
}

bool find_icon_folder(const char* path, Host& host, Console& out, PathBuffer* folder) {
  if (host.system_name(path, folder)) {
    const size_t folder_length = icon_folder_length_of(folder->c_str(), host);
    // Checked before truncating, with room for the longest member name.
    if (host.takes_path(folder->c_str(), folder_length, LONGEST_MEMBER_NAME)) {
      folder->truncate(folder_length);
      return true;
    }
  }
  out << "The path is too long.\n";
  return false;
}
