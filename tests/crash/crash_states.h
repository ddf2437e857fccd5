// What a power cut may leave on a disk, from what reached it: a record of
// every change a run made, in order, and of the calls that made changes
// last. The model is the weakest that POSIX and Linux's file systems
// promise:
// - a file's contents and length reach the disk only through a sync of that
//   file (fsync or fdatasync), or of its whole file system;
// - a name made, renamed or removed in a folder reaches the disk only
//   through a sync of that folder, or of its whole file system;
// - until then each change may be lost or kept, independently of the
//   others, but a renaming is one change (the new name holds the old file
//   or the renamed one, never neither), and a write may be kept in part:
//   cut at any 512-byte boundary of the file.
// A host may make some changes last at once (DOS writes a folder's entries
// as it changes them): such a change is marked so.
#ifndef ICONTOOLS_TESTS_CRASH_CRASH_STATES_H_
#define ICONTOOLS_TESTS_CRASH_CRASH_STATES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// One change a run made, or one call that made changes last. Paths are
// '/'-separated, from a root that stands for every disk the run touched;
// files are known by a number that stays theirs whatever their names.
struct Event {
  enum class Kind {
    NAME,         // path now names file (made, or a second name)
    UNNAME,       // path names nothing now
    RENAME,       // path2 now names file, which path named; path names nothing
    FOLDER,       // the folder path is made
    DATA,         // data written to file at offset
    LENGTH,       // file made offset bytes long (cut, or grown by zeros)
    SYNC,         // file's contents and length last
    SYNC_FOLDER,  // the names in folder path last
    SYNC_ALL,     // everything lasts
  };
  Kind kind = Kind::DATA;
  std::string path;
  std::string path2;
  uint64_t file = 0;
  uint64_t offset = 0;
  std::string data;
  bool lasting = false;  // lasts as soon as it is made
};

// What was on the disks before the run: each file's names and contents,
// and the folders.
struct Start {
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, std::string> contents;
  std::set<std::string> folders;
};

// What a crash leaves, as the user finds it: each name's contents, and
// each folder as its path and "/" with no contents.
using Disk = std::map<std::string, std::string>;

// What a check of every crash state found.
struct Tally {
  uint64_t points = 0;  // moments of the run a crash may come at: before the first event, between
                        // two, after the last
  uint64_t states = 0;  // distinct states checked
  uint64_t broken = 0;  // states the check refused
  std::vector<std::string> examples;  // a few of the refusals, with where they came
};

// Calls check with every state the model allows a crash to leave at each
// moment of the run, or, where there are too many at a moment, with a
// sample of at most most_states that always holds the extremes (nothing
// that may be lost kept, all of it kept, each change alone kept, each
// alone lost, each write cut), and with whether the moment is the run's
// end (a crash after it). check returns "" for a state that keeps the
// promise, else what is wrong with it.
Tally check_crash_states(const Start& start, const std::vector<Event>& events,
                         const std::function<std::string(const Disk&, bool at_end)>& check,
                         size_t most_states = 512);

// Prints what a check found, as one line of a table: what was run, how
// many changes and syncs it made, how many states were checked and how many
// were refused.
void print_tally(const std::string& what, size_t logged, const Tally& tally);

#endif  // ICONTOOLS_TESTS_CRASH_CRASH_STATES_H_
