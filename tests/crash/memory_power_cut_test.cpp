// The crash states of tests/crash/crash_states.h for the replacement steps
// each host takes, made in the in-memory host, whose journal tells every
// change and sync as it makes it. Each host makes changes last its own way:
// - POSIX: a file through fsync/fdatasync, a folder's names through its
//   fsync (the model as it stands);
// - Windows: a file through FlushFileBuffers, and a folder's names too,
//   through FlushFileBuffers of the folder (NTFS, and Wine, which syncs the
//   folder on Linux); ReplaceFileW, as Wine makes it, removes the old file
//   before the new one takes its name;
// - DOS: a file through commit (INT 21h 68h); DOS writes a folder's entries
//   as it changes them, so every change of a name lasts at once, and a
//   renaming onto a taken name is a removal, then a renaming.
// What the model cannot stand for: a FAT folder's sector written over in
// place, which a power cut can leave half written (every name in it lost),
// and a disk's own cache, which may keep writes back past a sync.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/memory/memory_host.h"
#include "tests/crash/crash_states.h"
#include "tests/crash/icon_promise.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

enum class System { POSIX, WINDOWS, DOS };

const char* name_of(System system) {
  switch (system) {
    case System::POSIX:
      return "POSIX";
    case System::WINDOWS:
      return "Windows";
    case System::DOS:
      return "DOS";
  }
  return "";
}

// Returns the event a change the host made is on system.
Event event_of(const MemoryHost::DiskChange& change, System system) {
  using Kind = MemoryHost::DiskChange::Kind;
  static const Event::Kind KINDS[] = {
      Event::Kind::NAME, Event::Kind::UNNAME, Event::Kind::RENAME, Event::Kind::FOLDER,
      Event::Kind::DATA, Event::Kind::LENGTH, Event::Kind::SYNC,   Event::Kind::SYNC_FOLDER};
  Event event;
  event.kind = KINDS[static_cast<int>(change.kind)];
  event.path = change.path;
  event.path2 = change.path2;
  event.file = change.file;
  event.offset = change.offset;
  event.data = change.data;
  event.lasting =
      system == System::DOS && (change.kind == Kind::NAME || change.kind == Kind::UNNAME ||
                                change.kind == Kind::RENAME || change.kind == Kind::FOLDER);
  return event;
}

// A starting state of the in-memory disk, ready to pack icon's members into
// icon.ico: what is there, and what gathr promises of it.
struct Layout {
  const char* what;
  bool on_dos;           // whether DOS has it (a file with two names it has not)
  bool changes_nothing;  // whether the run fails before it changes anything
  void (*lay_out)(MemoryHost& host, IconPromise* promise);
};

const Bytes OLD = ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}});

void members(MemoryHost& host, IconPromise* promise) {
  host.write_file("icon/ICON0.ICO", single_ico(DIB16));
  host.write_file("icon/ICON1.PNG", PNG256.data);
  promise->names = {"icon.ico"};
  promise->icon = ICON;
  promise->old = OLD;
  promise->look_in = {"", "icon"};
}

// Gives the icon laid out the second name other.ico, so that it is
// rewritten in place, and promises that name too.
void second_name(MemoryHost& host, IconPromise* promise) {
  host.make_hard_link("other.ico", "icon.ico");
  promise->names.push_back("other.ico");
}

const Layout LAYOUTS[] = {
    {"a new icon", true, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       promise->old_there = false;
     }},
    {"an old icon replaced", true, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_file("icon.ico", OLD);
     }},
    {"an old, longer icon replaced", true, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       promise->old = ico_file({DIB32, DIB16, PNG256});
       host.write_file("icon.ico", promise->old);
     }},
    {"an icon with a second name, rewritten in place", false, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_file("icon.ico", OLD);
       second_name(host, promise);
     }},
    {"the temporary file in the icon folder", true, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_file("icon.ico", OLD);
       host.set_mode("", true, false);
     }},
    {"no staging place but the system's folder", true, true,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_file("icon.ico", OLD);
       host.make_directory_tree("tmp");
       host.set_mode("", true, false);
       host.set_mode("icon", true, false);
       promise->failed = true;
     }},
    {"blocks shared with a copy, given copies of their own first", false, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_file("icon.ico", ico_file({DIB32, DIB16, PNG256}));
       promise->old = host.read_file("icon.ico");
       second_name(host, promise);
       host.make_shared_copy("copy.ico", "icon.ico");
       host.set_reflinks(true);
       host.set_blocks_shared(false);
     }},
    {"a sparse icon, its hole filled first", false, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_sparse_file("icon.ico", OLD, 2 * ICON.size());
       promise->old = host.read_file("icon.ico");
       second_name(host, promise);
     }},
    {"a quota that leaves no room for the rewrite", false, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_file("icon.ico", OLD);
       second_name(host, promise);
       host.set_room(ICON.size());
       promise->failed = true;
     }},
    {"a run that fails", true, false,
     [](MemoryHost& host, IconPromise* promise) {
       members(host, promise);
       host.write_file("icon.ico", OLD);
       host.write_file("icon/ICON2.PNG", "not a PNG stream");
       promise->failed = true;
     }},
};

TEST(MemoryPowerCuts, EveryHostsReplacementLeavesTheOldIconOrTheNewOne) {
  for (const System system : {System::POSIX, System::WINDOWS, System::DOS}) {
    for (const Layout& layout : LAYOUTS) {
      if (system == System::DOS && !layout.on_dos) {
        continue;
      }
      const std::string what = std::string(name_of(system)) + ", " + layout.what;
      MemoryHost host;
      IconPromise promise;
      layout.lay_out(host, &promise);
      if (system == System::WINDOWS) {
        host.set_open_files_pinned(true);
        host.set_rename_removes_first(true);
      } else if (system == System::DOS) {
        host.set_rename_removes_first(true);
        host.set_lists_folders(false);
      }
      Start start;
      for (const auto& [path, contents] : host.files()) {
        if (path.back() == '/') {
          start.folders.insert(path.substr(0, path.size() - 1));
        } else {
          const uint64_t file = host.file_number(path);
          start.names[path] = file;
          start.contents[file] = contents;
        }
      }
      std::vector<Event> events;
      host.set_journal([&](const MemoryHost::DiskChange& change) {
        events.push_back(event_of(change, system));
      });
      const MemoryRun run = run_in_memory(Program::GATHR, {"icon.ico"}, host);
      EXPECT_EQ(run.status, 0) << what;
      const Disk before = disk_of(start);
      const Tally tally = check_crash_states(start, events, [&](const Disk& after, bool at_end) {
        return promise.check(before, after, at_end);
      });
      print_tally(what, events.size(), tally);
      EXPECT_EQ(tally.states > 1, !layout.changes_nothing) << what;
      EXPECT_EQ(tally.broken, 0u) << what;
      for (const std::string& example : tally.examples) {
        ADD_FAILURE() << what << ", " << example;
      }
    }
  }
}

}  // namespace
