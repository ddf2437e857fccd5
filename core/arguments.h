// What both programs make of their arguments, and the exit statuses that
// tell how a run ended.
#ifndef ICONTOOLS_CORE_ARGUMENTS_H_
#define ICONTOOLS_CORE_ARGUMENTS_H_

#include "core/console.h"
#include "core/host.h"
#include "core/path.h"

// Exit status after a run that passed the argument check, failed or not.
constexpr int EXIT_RUN_OVER = 0;
// Exit status after the usage text or the version, asked for.
constexpr int EXIT_ANSWERED = 0;
// Exit status after the usage text, for a wrong argument count.
constexpr int EXIT_USAGE = 2;

// Returns true when args holds exactly one argument that is a path.
// Otherwise writes usage (for a wrong argument count, or the host's help
// option) or the licence line (for the host's version option), stores the
// exit status in status and returns false.
bool check_arguments(const Arguments& args, const Host& host, Console& out, const char* usage,
                     int* status);

// Stores in folder the icon folder of path: the path the system names its
// icon by, without the extension. Returns true when the host can take that
// path and every path a run forms from it (the folder with a member name in
// it, a temporary file beside the icon); otherwise writes why the run
// cannot go on.
bool find_icon_folder(const char* path, Host& host, Console& out, PathBuffer* folder);

#endif  // ICONTOOLS_CORE_ARGUMENTS_H_
