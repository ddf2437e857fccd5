// Both programs on file systems that do less than POSIX promises, or more,
// shown through the in-memory host: what each run leaves and says there.
// The icon is rewritten in place in most of these cases, as it is where it
// has a second name.
#include <gtest/gtest.h>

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

// On a copy-on-write disk (btrfs) every block written takes a new one, so
// a rewrite in place needs room for a second copy: the old icon takes the
// new one's blocks instead, which takes no room.
TEST(FileSystems, ACopyOnWriteDiskSharesTheNewIconsBlocksWithTheOldOne) {
  MemoryHost host;
  lay_out(host, OLD_ICON);
  host.set_copy_on_write(true);
  // Room for the temporary file alone.
  host.set_room(ICON.size());
  EXPECT_EQ(gathr(host), ICON_PACKED);
  EXPECT_TRUE(host.read_file("icons.ico") == ICON);
  EXPECT_TRUE(host.same_node("icons.ico", "other.ico"));
  EXPECT_EQ(names_of(host), LAID_OUT);
  EXPECT_EQ(host.room(), ICON.size() - (ICON.size() - OLD_ICON.size()));
}

// Where a copy-on-write disk cannot share the new icon's blocks (the
// temporary file on another file system), the old icon is written over,
// and every block written takes a new one: without room for them the run
// fails before the old icon is touched, and its room is free again.
TEST(FileSystems, ACopyOnWriteDiskThatCannotShareNeedsRoomForACopyOfEveryBlockWritten) {
  for (const bool room_for_copy : {false, true}) {
    MemoryHost host;
    lay_out(host, OLD_ICON);
    host.set_copy_on_write(true);
    host.set_blocks_shared(false);
    // Room for the temporary file, and, where room_for_copy, for a copy of
    // the old icon's blocks written over and of what it grows by.
    const uint64_t room = ICON.size() + (room_for_copy ? ICON.size() : 0);
    host.set_room(room);
    if (room_for_copy) {
      EXPECT_EQ(gathr(host), ICON_PACKED);
      EXPECT_TRUE(host.read_file("icons.ico") == ICON);
      EXPECT_TRUE(host.read_file("other.ico") == ICON);
      continue;
    }
    EXPECT_EQ(gathr(host), FAILED);
    EXPECT_TRUE(host.read_file("icons.ico") == OLD_ICON);
    EXPECT_TRUE(host.read_file("other.ico") == OLD_ICON);
    EXPECT_EQ(names_of(host), LAID_OUT);
    EXPECT_EQ(host.room(), room);
  }
}

// Without room for what the old icon grows by, the run fails before the old
// icon is touched, and what it took is free again.
TEST(FileSystems, NoRoomForTheGrowthLeavesTheOldIconWholeAndTheRoomAsItWas) {
  const Bytes small = ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}});
  ASSERT_LT(small.size(), ICON.size());
  for (const bool copy_on_write : {false, true}) {
    MemoryHost host;
    lay_out(host, small);
    host.set_copy_on_write(copy_on_write);
    // The temporary file fits, and then half of what the old icon grows by.
    const uint64_t room = ICON.size() + (ICON.size() - small.size()) / 2;
    host.set_room(room);
    if (copy_on_write) {
      // Blocks shared cost nothing: the run succeeds.
      EXPECT_EQ(gathr(host), ICON_PACKED);
      EXPECT_TRUE(host.read_file("icons.ico") == ICON);
      continue;
    }
    EXPECT_EQ(gathr(host), FAILED);
    EXPECT_TRUE(host.read_file("icons.ico") == small);
    EXPECT_TRUE(host.read_file("other.ico") == small);
    EXPECT_EQ(names_of(host), LAID_OUT);
    EXPECT_EQ(host.room(), room);
  }
}

// A system that cannot cut a file (DOSBox on a disk image) fails the run
// before the first byte of a shorter new icon goes over the old one.
TEST(FileSystems, ASystemThatCannotCutAFileKeepsALongerOldIconWhole) {
  const Bytes longer = ico_file({DIB32, DIB16, PNG256});
  ASSERT_GT(longer.size(), ICON.size());
  MemoryHost host;
  lay_out(host, longer);
  host.set_fat_of_dosbox(true);
  EXPECT_EQ(gathr(host), FAILED);
  EXPECT_TRUE(host.read_file("icons.ico") == longer);
  EXPECT_EQ(names_of(host), LAID_OUT);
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
  EXPECT_LT(synced, at("room_to_write_over"));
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
    if (std::string(name) == "room_to_write_over") {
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

// Nowhere to make a temporary file (not beside the icon, nor in the icon
// folder, nor in the system's folder for them): nothing is written, and the
// old icon stays.
TEST(FileSystems, NowhereToStageTheNewIconFailsTheRunBeforeAnythingIsWritten) {
  for (const bool system_folder : {false, true}) {
    MemoryHost host;
    lay_out(host, OLD_ICON);
    host.set_mode("", true, false);
    host.set_mode("icons", true, false);
    if (system_folder) {
      host.make_directory_tree("tmp");
      host.set_mode("tmp", true, false);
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
    EXPECT_EQ(operation.find("room_to_write_over"), std::string::npos) << operation;
  }
}

}  // namespace
