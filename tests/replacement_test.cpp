// How gathr's new icon takes the old one's place, on the in-memory host: the
// old file's owner, group and other names kept, a file system that keeps
// less than it was given noticed, and a renaming that fails after the old
// file was removed leaving the complete icon where the report says.
#include <gtest/gtest.h>

#include <string>

#include "hosts/memory/memory_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

const std::string PACKED_UP_TO_THE_RENAMING = "2 files found.\nIcon directory built.\n";

// Fills the folder icons with ICON's members and puts OLD_ICON at icons.ico.
void prepare(MemoryHost& host) {
  host.write_file("icons/ICON0.ICO", single_ico(DIB16));
  host.write_file("icons/ICON1.PNG", PNG256.data);
  host.write_file("icons.ico", OLD_ICON);
}

// Runs gathr icons.ico on host; returns what it printed after the banner.
std::string gathr(MemoryHost& host) {
  const MemoryRun run = run_in_memory(Program::GATHR, {"icons.ico"}, host);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(host.open_files(), 0u);
  EXPECT_EQ(host.open_folders(), 0u);
  return after_banner(run.out, title_of(Program::GATHR));
}

// Returns whether a temporary file is left anywhere on host.
bool temporary_left(const MemoryHost& host) {
  for (const auto& [path, contents] : host.files()) {
    if (path.find(".gathr-") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(Replacement, KeepsTheOldFilesOwnerGroupAndOtherNames) {
  MemoryHost::User root;
  root.uid = 0;
  root.gid = 0;
  MemoryHost::User member;  // uid 1000, not the owner, in the file's group
  member.groups = {3000};
  const struct {
    const char* what;
    MemoryHost::User user;
    bool second_name;
  } cases[] = {
      // The new file is given the owner and group, and renamed into place.
      {"root repacks another's icon", root, false},
      // Not allowed to give the new file away: the old file is rewritten.
      {"a group member repacks the owner's icon", member, false},
      // Renaming would part the two names: the old file is rewritten.
      {"the owner repacks an icon with a second name", MemoryHost::User(), true},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    prepare(host);
    host.set_owner("icons.ico", 2000, 3000);
    if (c.second_name) {
      host.set_owner("icons.ico", 1000, 1000);
      host.make_hard_link("second.ico", "icons.ico");
    }
    host.set_user(c.user);
    EXPECT_EQ(gathr(host), ICON_PACKED) << c.what;
    EXPECT_TRUE(host.read_file("icons.ico") == ICON) << c.what;
    EXPECT_EQ(host.owner_of("icons.ico"),
              c.second_name ? std::make_pair(1000u, 1000u) : std::make_pair(2000u, 3000u))
        << c.what;
    if (c.second_name) {
      EXPECT_TRUE(host.same_node("icons.ico", "second.ico")) << c.what;
    }
    EXPECT_FALSE(temporary_left(host)) << c.what;
  }
}

TEST(Replacement, AFileSystemThatKeepsLessIsNoticed) {
  // The close of what a run writes last: the temporary file, or, where the
  // old file is rewritten in place, the old file. Its length is looked at
  // next.
  const struct {
    const char* what;
    bool in_place;
    const char* looked_at;  // the name whose length is looked at
    const char* report;
  } cases[] = {
      {"renamed into place", false, ".gathr-",
       "2 files found.\nIcon directory built.\nError writing the output file.\n"},
      {"rewritten in place", true, "icons.ico",
       "2 files found.\nIcon directory built.\nError writing the output file.\n"
       "The complete icon was left in "},
  };
  for (const auto& c : cases) {
    // Finds that close in a normal run.
    uint64_t last_close = 0;
    uint64_t close_before_look = 0;
    {
      MemoryHost host;
      prepare(host);
      if (c.in_place) {
        host.make_hard_link("second.ico", "icons.ico");
      }
      host.set_hook([&](uint64_t operation, const char* name, const std::string& path) {
        if (std::string(name) == "close") {
          last_close = operation;
        } else if (std::string(name) == "look" && path.find(c.looked_at) != std::string::npos) {
          close_before_look = last_close;
        }
      });
      ASSERT_EQ(gathr(host), ICON_PACKED) << c.what;
      ASSERT_GT(close_before_look, 0u) << c.what;
    }
    MemoryHost host;
    prepare(host);
    if (c.in_place) {
      host.make_hard_link("second.ico", "icons.ico");
    }
    host.set_fault(close_before_look, MemoryHost::Fault::LOSE_TAIL);
    const std::string report = gathr(host);
    EXPECT_EQ(report.substr(0, std::string(c.report).size()), c.report) << c.what;
    if (c.in_place) {
      EXPECT_TRUE(host.read_file(kept_path(report)) == ICON) << c.what;
    } else {
      EXPECT_TRUE(host.read_file("icons.ico") == OLD_ICON) << c.what;
      EXPECT_FALSE(temporary_left(host)) << c.what;
    }
  }
}

TEST(Replacement, ARenamingThatFailsAfterTheOldFileIsGoneLeavesTheIcon) {
  // As on DOS: the old file is removed, then the renaming fails.
  MemoryHost host;
  prepare(host);
  host.set_rename_removes_first(true);
  uint64_t renaming = 0;
  host.set_hook([&](uint64_t operation, const char* name, const std::string&) {
    if (std::string(name) == "rename") {
      renaming = operation;
    }
  });
  ASSERT_EQ(gathr(host), ICON_PACKED);
  ASSERT_GT(renaming, 0u);

  MemoryHost failing;
  prepare(failing);
  failing.set_rename_removes_first(true);
  failing.set_fault(renaming, MemoryHost::Fault::FAIL);
  const std::string report = gathr(failing);
  const std::string kept = kept_path(report);
  EXPECT_EQ(report, PACKED_UP_TO_THE_RENAMING +
                        "Error writing the output file.\n"
                        "The complete icon was left in " +
                        kept + "\n");
  EXPECT_EQ(kept.compare(0, 7, ".gathr-"), 0) << kept;
  EXPECT_TRUE(failing.read_file(kept) == ICON);
  bool found = true;
  failing.read_file("icons.ico", &found);
  EXPECT_FALSE(found);
}

TEST(Replacement, TheRewriteCopiesWhatWasWrittenWhateverHasItsNameSince) {
  // The old file has a second name, so it is rewritten in place from the
  // finished temporary file. Someone who may write the folder puts another
  // file of the same length at the temporary file's name as soon as it is
  // synced: the icon must be what gathr wrote.
  MemoryHost host;
  prepare(host);
  host.make_hard_link("second.ico", "icons.ico");
  Bytes planted = ICON;
  for (char& c : planted) {
    c = static_cast<char>(c ^ 0x5A);
  }
  bool synced = false;
  bool swapped = false;
  host.set_hook([&](uint64_t, const char* name, const std::string&) {
    if (std::string(name) == "sync") {
      synced = true;
    } else if (synced && !swapped) {
      for (const auto& [path, contents] : host.files()) {
        if (path.compare(0, 7, ".gathr-") == 0) {
          host.write_file(path, planted);
          swapped = true;
        }
      }
    }
  });
  EXPECT_EQ(gathr(host), ICON_PACKED);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(host.read_file("icons.ico") == ICON);
  EXPECT_TRUE(host.same_node("icons.ico", "second.ico"));
}

TEST(Replacement, ALinkToNothingLeadsToANewOutput) {
  MemoryHost host;
  host.make_link("icons.ico", "real/new.ico");
  host.make_directory_tree("real");
  // The file is created where the link leads, as any new output is, and a
  // failed run leaves it empty.
  EXPECT_EQ(gathr(host), "Can't open directory icons\n");
  EXPECT_EQ(host.files(),
            (std::map<std::string, std::string>{
                {"icons.ico", "-> real/new.ico"}, {"real/", ""}, {"real/new.ico", ""}}));
  host.write_file("icons/ICON0.ICO", single_ico(DIB16));
  host.write_file("icons/ICON1.PNG", PNG256.data);
  EXPECT_EQ(gathr(host), ICON_PACKED);
  EXPECT_TRUE(host.read_file("real/new.ico") == ICON);
  EXPECT_EQ(host.files().at("icons.ico"), "-> real/new.ico");
}

}  // namespace
