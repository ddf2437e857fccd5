// Both programs on file systems that do less than POSIX promises, or more,
// shown through the in-memory host: what each run leaves and says there.
// The icon is rewritten in place in most of these cases, as it is where it
// has a second name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hosts/memory/memory_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

const char FAILED[] =
    "2 files found.\n"
    "Icon directory built.\n"
    "Error writing the output file.\n";

// Returns what gathr printed after the banner, packing icons.ico on host.
std::string gathr(MemoryHost& host) {
  return after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                      title_of(Program::GATHR));
}

// Lays out ICON's members in icons and the icon old, which also goes by
// the name other.ico, so that it is rewritten in place.
void lay_out(MemoryHost& host, const Bytes& old) {
  host.write_file("icons.ico", ICON);
  run_in_memory(Program::SPLAYR, {"icons.ico"}, host);
  host.write_file("icons.ico", old);
  host.make_hard_link("other.ico", "icons.ico");
}

// Returns the names of the files host holds.
std::vector<std::string> names_of(const MemoryHost& host) {
  std::vector<std::string> names;
  for (const auto& [path, contents] : host.files()) {
    names.push_back(path);
  }
  return names;
}

const std::vector<std::string> LAID_OUT = {"icons.ico", "icons/", "icons/ICON0.ICO",
                                           "icons/ICON1.PNG", "other.ico"};

// DOSBox's FAT driver puts a write that starts past a file's end at its
// end: gathr writes its icon front to back, the directory's place first.
TEST(FileSystems, AFileThatGrowsOnlyAtItsEndTakesTheIconWhole) {
  for (const bool anew : {true, false}) {
    MemoryHost host;
    host.set_fat_of_dosbox(true);
    host.write_file("icons.ico", ICON);
    run_in_memory(Program::SPLAYR, {"icons.ico"}, host);
    if (anew) {
      host.remove(START_FOLDER, "icons.ico");
    } else {
      host.write_file("icons.ico", OLD_ICON);
    }
    EXPECT_EQ(gathr(host), ICON_PACKED) << anew;
    EXPECT_TRUE(host.read_file("icons.ico") == ICON) << anew;
  }
}

// How a rewrite in place ended, as a user sees it.
enum class Ended {
  PACKED,          // the old icon holds the new one
  NO_ROOM,         // the old icon whole, the complete one named: no room
  NO_RESERVATION,  // the same: no way to reserve the room
  FAILED,          // the old icon whole, nothing left
  KEPT,            // the old icon damaged, the complete one named
};

// The old icon is rewritten in place only once every block the rewrite
// writes is reserved or shared: else the run fails before the first byte
// goes over it, says why, and leaves the complete icon for the user, whose
// name it gives.
TEST(FileSystems, TheRewriteInPlaceStartsOnlyWithEveryBlockReserved) {
  const Bytes small = ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}});
  ASSERT_LT(small.size(), ICON.size());
  ASSERT_GT(OLD_ICON.size(), ICON.size());
  const uint64_t growth = ICON.size() - small.size();
  const auto sparse = [&](MemoryHost& host) {
    // The old icon, its first bytes written and a hole after them.
    host.write_sparse_file("icons.ico", small, 3 * ICON.size());
    host.make_hard_link("other.ico", "icons.ico");
  };
  const auto shared = [&](MemoryHost& host) {
    // The old icon's blocks are a copy's too (XFS's reflinks).
    host.set_reflinks(true);
    host.make_shared_copy("copy.ico", "icons.ico");
  };
  const struct {
    const char* what;
    Bytes old;
    std::function<void(MemoryHost&)> disk;
    uint64_t room;  // beyond the temporary file's; UINT64_MAX: no limit
    Ended ended;
  } cases[] = {
      {"in place, room for the growth", small, [](MemoryHost&) {}, growth, Ended::PACKED},
      {"in place, half the room the growth takes", small, [](MemoryHost&) {}, growth / 2,
       Ended::NO_ROOM},
      {"copy-on-write, the new icon's blocks shared", OLD_ICON,
       [](MemoryHost& host) { host.set_copy_on_write(true); }, 0, Ended::PACKED},
      {"copy-on-write, nothing shared, room for a copy of every block", OLD_ICON,
       [](MemoryHost& host) {
         host.set_copy_on_write(true);
         host.set_blocks_shared(false);
       },
       UINT64_MAX, Ended::NO_RESERVATION},
      {"behind a layer that hides the disk (overlayfs, FUSE)", small,
       [](MemoryHost& host) { host.set_reservations(false); }, UINT64_MAX, Ended::NO_RESERVATION},
      {"blocks shared with a copy, the new icon's shared", OLD_ICON, shared, 0, Ended::PACKED},
      {"blocks shared with a copy, room to give them copies", OLD_ICON,
       [&](MemoryHost& host) {
         shared(host);
         host.set_blocks_shared(false);
       },
       OLD_ICON.size(), Ended::PACKED},
      {"blocks shared with a copy, half the room their copies take", OLD_ICON,
       [&](MemoryHost& host) {
         shared(host);
         host.set_blocks_shared(false);
       },
       ICON.size() / 2, Ended::NO_ROOM},
      {"a sparse icon, room for its hole", "", sparse, ICON.size(), Ended::PACKED},
      {"a sparse icon, half the room its hole takes", "", sparse, ICON.size() / 2, Ended::NO_ROOM},
      {"a quota reached (the room the user may take)", small, [](MemoryHost&) {}, 0,
       Ended::NO_ROOM},
      {"DOSBox's FAT, a shorter new icon it cannot cut", OLD_ICON,
       [](MemoryHost& host) { host.set_fat_of_dosbox(true); }, UINT64_MAX, Ended::FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost host;
    lay_out(host, c.old.empty() ? small : c.old);
    c.disk(host);
    const Bytes old = host.read_file("icons.ico");
    if (c.room != UINT64_MAX) {
      host.set_room(ICON.size() + c.room);
    }
    const std::string report = gathr(host);
    const std::string kept = "The complete icon was left in .gathr-1\n";
    switch (c.ended) {
      case Ended::PACKED:
        EXPECT_EQ(report, ICON_PACKED);
        EXPECT_TRUE(host.read_file("icons.ico") == ICON);
        EXPECT_TRUE(host.read_file("other.ico") == ICON);
        break;
      case Ended::NO_ROOM:
        EXPECT_EQ(report, std::string(FAILED) +
                              "There is no room to write over the icon, which is unchanged.\n" +
                              kept);
        break;
      case Ended::NO_RESERVATION:
        EXPECT_EQ(report, std::string(FAILED) +
                              "The icon's disk cannot reserve room to write over it; the icon "
                              "is unchanged.\n" +
                              kept);
        break;
      case Ended::FAILED:
      case Ended::KEPT:
        EXPECT_EQ(report, FAILED);
        break;
    }
    if (c.ended != Ended::PACKED) {
      EXPECT_TRUE(host.read_file("icons.ico") == old);
      EXPECT_TRUE(host.same_node("icons.ico", "other.ico"));
    }
    const bool named = c.ended == Ended::NO_ROOM || c.ended == Ended::NO_RESERVATION;
    bool found = false;
    EXPECT_TRUE(host.read_file(".gathr-1", &found) == (named ? ICON : ""));
    EXPECT_EQ(found, named);
    if (host.file_number("copy.ico") != 0) {
      EXPECT_TRUE(host.read_file("copy.ico") == old) << "the copy changed with the icon";
    }
    if (c.room != UINT64_MAX && c.ended != Ended::PACKED) {
      // What the attempt took is free again; the complete icon kept holds
      // its own.
      EXPECT_EQ(host.room(), ICON.size() + c.room - (named ? ICON.size() : 0));
    }
  }
}

// Where the room for the growth is refused and nothing was taken, nothing is
// to be given back: the old icon is looked at, not cut (XFS may refuse to
// cut a file to its own length, for want of room to copy a shared block),
// and is told whole.
TEST(FileSystems, AMemberThatCannotBeWrittenSaysWhichPartNeverReachedTheFile) {
  // The disk's room runs out while splayr writes the second member, a
  // bitmap as a single-image icon: in its six-byte header, in its entry
  // (up to 22 bytes), or in its image. The member goes, and the report
  // names the part the file did not take. (A bitmap of no bytes, its offset
  // at the bitmap after it, is a member of 22 bytes.)
  const Image empty = {16, 16, 0, 0, 1, 32, Bytes()};
  const struct {
    const char* what;
    Image second;
    uint64_t room;  // for the second member; every write moves half
    const char* report;
  } cases[] = {
      {"no room", empty, 0, "\nError writing ICON1.ICO header!\n"},
      {"room for half the header and entry", empty, 11, "\nError writing ICON1.ICO headerentry!\n"},
      {"room for part of the image", DIB16, 200, "\nError writing ICON1.ICO\n"},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    const Bytes icon = ico_file({PNG48, c.second, DIB32});
    host.write_file("icons.ico", icon);
    host.set_always_short(true);
    host.set_room(PNG48.data.size() + c.room);
    const MemoryRun run = run_in_memory(Program::SPLAYR, {"icons.ico"}, host);
    const std::string report = after_banner(run.out, title_of(Program::SPLAYR));
    const std::string tail = std::string(c.report);
    ASSERT_GE(report.size(), tail.size()) << c.what;
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << c.what << ":\n" << report;
    const auto files = host.files();
    EXPECT_EQ(Files(files.begin(), files.end()),
              (Files{{"icons.ico", icon}, {"icons/", ""}, {"icons/ICON0.PNG", PNG48.data}}))
        << c.what;
  }
}

TEST(FileSystems, ARefusedGrowthThatTookNothingCutsNothing) {
  const Bytes small = ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}});
  MemoryHost host;
  lay_out(host, small);
  host.set_room(ICON.size());
  host.set_hook([&](uint64_t operation, const char* name, const std::string&) {
    if (std::string(name) == "cut") {
      host.set_fault(operation, MemoryHost::Fault::FAIL);
    }
  });
  EXPECT_EQ(gathr(host), std::string(FAILED) +
                             "There is no room to write over the icon, which is unchanged.\n"
                             "The complete icon was left in .gathr-1\n");
  EXPECT_TRUE(host.read_file("icons.ico") == small);
  EXPECT_TRUE(host.read_file(".gathr-1") == ICON);
}

// What a failure of the system's own while the rewrite begins leaves: a
// refused cut of a longer old icon changes nothing, and nothing is named;
// where a growth fails part way on a disk that cannot cut (DOSBox), the old
// icon is left longer, and the complete one is named.
TEST(FileSystems, ARefusedCutOrAGrowthThatFailsPartWayIsToldAsWhatItLeft) {
  for (const bool growth_fails : {false, true}) {
    SCOPED_TRACE(growth_fails ? "growth that fails part way, nothing cut" : "refused cut");
    const Bytes small = ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}});
    const Bytes old = growth_fails ? small : OLD_ICON;
    MemoryHost host;
    lay_out(host, old);
    host.set_fat_of_dosbox(growth_fails);
    const char* failing = growth_fails ? "reserve" : "cut";
    host.set_hook([&](uint64_t operation, const char* name, const std::string&) {
      if (std::string(name) == failing) {
        host.set_fault(operation, MemoryHost::Fault::FAIL);
      }
    });
    const std::string report = gathr(host);
    if (!growth_fails) {
      EXPECT_EQ(report, FAILED);
      EXPECT_TRUE(host.read_file("icons.ico") == old);
      EXPECT_EQ(names_of(host), LAID_OUT);
      continue;
    }
    EXPECT_EQ(report, std::string(FAILED) + "The complete icon was left in .gathr-1\n");
    const Bytes left = host.read_file("icons.ico");
    EXPECT_GT(left.size(), old.size());
    EXPECT_TRUE(left.substr(0, old.size()) == old);
    EXPECT_EQ(left.find_first_not_of('\0', old.size()), std::string::npos);
    EXPECT_TRUE(host.read_file(".gathr-1") == ICON);
  }
}

// Before the first byte goes over the old icon, the complete new one's
// name is on the disk: the folder it is in is synced. A sync that fails
// fails the run with the old icon whole.
TEST(FileSystems, TheCompleteIconsNameIsSyncedBeforeTheOldIconIsTouched) {
  std::vector<std::string> operations;
  {
    MemoryHost host;
    lay_out(host, OLD_ICON);
    host.set_hook([&](uint64_t, const char* name, const std::string& path) {
      operations.push_back(std::string(name) + " " + path);
    });
    ASSERT_EQ(gathr(host), ICON_PACKED);
  }
  const auto at = [&](const std::string& operation) {
    for (size_t i = 0; i < operations.size(); ++i) {
      if (operations[i].compare(0, operation.size(), operation) == 0) {
        return i;
      }
    }
    return operations.size();
  };
  const size_t synced = at("sync_folder .");
  ASSERT_LT(synced, operations.size());
  EXPECT_LT(synced, at("share"));
  EXPECT_LT(synced, at("reserve"));
  MemoryHost host;
  lay_out(host, OLD_ICON);
  host.set_fault(synced + 1, MemoryHost::Fault::FAIL);
  EXPECT_EQ(gathr(host), FAILED);
  EXPECT_TRUE(host.read_file("icons.ico") == OLD_ICON);
  EXPECT_EQ(names_of(host), LAID_OUT);
}

// A failed rewrite names the file that holds the complete icon only while
// its name holds gathr's file: where another program has renamed it away
// and put a file of its own under the name (a temporary folder others may
// write), that file is neither named nor removed.
TEST(FileSystems, AnotherFileUnderTheTemporaryNameIsNeitherNamedNorRemoved) {
  MemoryHost host;
  lay_out(host, OLD_ICON);
  bool swapped = false;
  bool failed = false;
  host.set_hook([&](uint64_t operation, const char* name, const std::string&) {
    // As the rewrite begins, the temporary file is renamed away and another
    // takes its name; then the rewrite's first write fails.
    if (std::string(name) == "reserve") {
      for (const auto& [file, contents] : host.files()) {
        if (file.compare(0, 6, ".gathr") == 0) {
          host.move_tree(file, "moved");
          host.write_file(file, Bytes(300, '\0'));
        }
      }
      swapped = true;
    } else if (swapped && !failed && std::string(name) == "write_at") {
      host.set_fault(operation, MemoryHost::Fault::FAIL);
      failed = true;
    }
  });
  const std::string report = gathr(host);
  EXPECT_EQ(report, FAILED);
  EXPECT_TRUE(host.read_file("moved") == ICON);
  size_t others = 0;
  for (const auto& [file, contents] : host.files()) {
    others += file.compare(0, 6, ".gathr") == 0 && contents == Bytes(300, '\0');
  }
  EXPECT_EQ(others, 1u);
}

// Nowhere to make a temporary file beside the icon or in the icon folder:
// nothing is written, and the old icon stays. The system's folder for
// temporary files is no place for it, even where it takes one: the
// complete icon, which may be the only one while the old is rewritten,
// must outlast a reboot there, and that folder may be memory, or emptied
// at boot.
TEST(FileSystems, NowhereToStageTheNewIconFailsTheRunBeforeAnythingIsWritten) {
  for (const bool system_folder : {false, true}) {
    MemoryHost host;
    lay_out(host, OLD_ICON);
    host.set_mode("", true, false);
    host.set_mode("icons", true, false);
    if (system_folder) {
      host.make_directory_tree("tmp");
    }
    const auto before = host.files();
    EXPECT_EQ(gathr(host), "Can't create the output file.\n");
    EXPECT_EQ(host.files(), before);
  }
}

// Windows will not replace or remove a file a program holds open: every
// file is closed before the new icon takes its place, so that the renaming
// is the one that serves, with no rewrite in place after it.
TEST(FileSystems, AsOnWindowsNoFileIsHeldOpenWhereItIsReplacedOrRemoved) {
  MemoryHost host;
  host.write_file("icons.ico", ICON);
  run_in_memory(Program::SPLAYR, {"icons.ico"}, host);
  host.write_file("icons.ico", OLD_ICON);
  host.set_open_files_pinned(true);
  std::vector<std::string> operations;
  host.set_hook([&](uint64_t, const char* name, const std::string& path) {
    operations.push_back(std::string(name) + " " + path);
  });
  EXPECT_EQ(gathr(host), ICON_PACKED);
  EXPECT_TRUE(host.read_file("icons.ico") == ICON);
  for (const std::string& operation : operations) {
    EXPECT_EQ(operation.find("open_input .gathr"), std::string::npos) << operation;
    EXPECT_EQ(operation.find("share"), std::string::npos) << operation;
    EXPECT_EQ(operation.find("reserve"), std::string::npos) << operation;
  }
}

}  // namespace
