// What gathr promises of the states a crash may leave, checked against one.
#ifndef ICONTOOLS_TESTS_CRASH_ICON_PROMISE_H_
#define ICONTOOLS_TESTS_CRASH_ICON_PROMISE_H_

#include <string>
#include <vector>

#include "tests/crash/crash_states.h"

// Returns what the disks held at the start, as the user finds them.
Disk disk_of(const Start& start);

// What gathr promises of a crash state: every name of the icon holds the
// old icon (or, where there was none, nothing or the empty file a new
// output is made as) or the complete new one, all of them the same; or
// else the complete new icon is under a temporary name beside the icon or
// in the icon folder, where a reboot leaves it. No other
// file has changed, and nothing else is new but temporary files. Where the
// run failed, every name of the icon holds the old icon.
struct IconPromise {
  std::vector<std::string> names;  // the icon's names
  bool old_there = true;
  std::string old;
  std::string icon;                  // the new icon
  std::vector<std::string> look_in;  // where a temporary file may be
  bool failed = false;               // the run fails
  // Whether Wine's ReplaceFile may leave what it makes on the way: a file
  // rfNNNN.tmp beside the icon, empty or holding the old icon.
  bool replace_file_leftovers = false;

  // Returns what is wrong with after, a crash state of the disks that held
  // before, or "". At the run's end (a crash after it), a run that said
  // the icon was written has made it last.
  std::string check(const Disk& before, const Disk& after, bool at_end) const;
};

#endif  // ICONTOOLS_TESTS_CRASH_ICON_PROMISE_H_
