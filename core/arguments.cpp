/*
 * Settles, before any work on an icon, whether a run can go on, and prints the text that explains
 * a stop. Both checks return false once they have written that text, so a caller has only to end.
 */
#include "core/arguments.h"

#include "core/names.h"

namespace {

// Returns whether argument is the option option, where the host has it.
bool is_option(const char* argument, const char* option) {
  if (option == nullptr) {
    return false;
  }
  while (*option != '\0' && *argument == *option) {
    ++argument;
    ++option;
  }
  // Equal only if both texts end here: "--hel" against "--help" compares NUL with 'p'.
  return *argument == *option;
}

}  // namespace

bool check_arguments(const Arguments& args, const Host& host, Console& out, const char* usage,
                     int* status) {
  *status = args.count == 1 ? EXIT_ANSWERED : EXIT_USAGE;
  if (args.count == 1) {
    if (is_option(args.values[0], host.version_option())) {
      out << "Released under the MIT licence.\n";
      return false;
    }
    if (!is_option(args.values[0], host.help_option())) {
      return true;
    }
  }
  out << usage;
  return false;
}

bool find_icon_folder(const char* path, Host& host, Console& out, PathBuffer* folder) {
  if (host.system_name(path, folder)) {
    // folder still holds the whole icon path, which takes_path needs, so the cut waits until the
    // check has passed.
    const size_t folder_length = icon_folder_length_of(folder->c_str(), host);
    if (host.takes_path(folder->c_str(), folder_length, LONGEST_MEMBER_NAME)) {
      folder->truncate(folder_length);
      return true;
    }
  }
  out << "The path is too long.\n";
  return false;
}
