// Races with whoever else writes in the icon folder, played out on the
// in-memory host at the worst moment: a link planted where a member is about
// to be created, a member changed while gathr has it open, the folder itself
// swapped for a link in the middle of a run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hosts/memory/memory_host.h"
#include "pack/member_intake.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

// Plants a link to ../outside.txt at path each time, up to times times, that
// an exclusive creation of path is about to run after the first.
MemoryHost::Hook plant_link_before_creation(MemoryHost& host, const std::string& path, int times) {
  auto creations = std::make_shared<int>(0);
  return [&host, path, times, creations](uint64_t, const char* name, const std::string& at) {
    if (std::string(name) == "create_new" && at == path && ++*creations > 1 &&
        *creations <= times + 1) {
      host.make_link(path, "../outside.txt");
    }
  };
}

TEST(Race, LinkPlantedBetweenRemovalAndCreationIsNeverWrittenThrough) {
  // Planted once, the link is removed in turn; planted again after that
  // removal too, the member is refused.
  const struct {
    int plantings;
    const char* last_line;
  } cases[] = {
      {1, "\nDone!\n"},
      {2, "Can't create file ICON1.PNG\n"},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.write_file("icons.ico", ICON);
    host.write_file("icons/ICON1.PNG", "from an earlier extraction");
    host.write_file("outside.txt", "not an icon");
    host.set_hook(plant_link_before_creation(host, "icons/ICON1.PNG", c.plantings));
    const MemoryRun run = run_in_memory(Program::SPLAYR, {"icons.ico"}, host);
    EXPECT_EQ(after_banner(run.out, title_of(Program::SPLAYR)),
              std::string("This file contains 2 icons.\n"
                          "Extracting 0 16x16 16color 4bpp 296 bytes DIB\n"
                          "Extracting 1 256x256 hicolor 32bpp 1000 bytes PNG\n") +
                  c.last_line)
        << c.plantings;
    EXPECT_EQ(host.read_file("outside.txt"), "not an icon");
    EXPECT_EQ(host.open_files(), 0u);
    if (c.plantings == 1) {
      EXPECT_EQ(host.files().at("icons/ICON1.PNG"), PNG256.data);
    }
  }
}

// When, in a member's one open, another program changes it.
enum class Moment {
  BEFORE_IT_IS_OPENED,  // after the count, which opens nothing
  BEFORE_IT_IS_READ,    // opened, nothing of it read yet
  ONCE_IT_IS_COPIED,    // read and copied, before gathr looks at it again
};

// Runs gathr on a folder of ICON's members, with member rel changed to
// contents at moment: rewritten in place, as `cat >` and `cp` do, or
// replaced by a new file under its name, as a renaming does. Returns what
// gathr printed, and stores in opens how often rel was opened. The folder
// is listed, or, as on DOS, not.
std::string pack_with_member_changed(MemoryHost& host, const std::string& rel,
                                     const Bytes& contents, Moment moment, bool in_place,
                                     bool listed, int* opens) {
  host.write_file("icons.ico", OLD_ICON);
  host.write_file("icons/ICON0.ICO", single_ico(DIB16));
  host.write_file("icons/ICON1.PNG", PNG256.data);
  host.set_lists_folders(listed);
  *opens = 0;
  auto changed = std::make_shared<bool>(false);
  host.set_hook([=, &host](uint64_t, const char* name, const std::string& at) {
    const std::string operation = name;
    const bool opening = operation == "open_input" && at == rel;
    *opens += opening;
    const bool now =
        (moment == Moment::BEFORE_IT_IS_OPENED && opening) ||
        (moment == Moment::BEFORE_IT_IS_READ && *opens > 0 && operation == "read_at") ||
        (moment == Moment::ONCE_IT_IS_COPIED && *opens > 0 && operation == "stamp");
    if (now && !*changed) {
      *changed = true;
      if (in_place) {
        host.rewrite_file(rel, contents);
      } else {
        host.write_file(rel, contents);
      }
    }
  });
  return after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                      title_of(Program::GATHR));
}

// Returns a PNG stream of a 16x16 image exactly as long as PNG256's.
Bytes small_image_of_the_same_length() {
  const size_t bare = png_stream(16, 16, 0).size();
  return png_stream(16, 16, PNG256.data.size() - bare);
}

TEST(Race, AMemberRewrittenWhileGathrHasItOpenIsRefused) {
  // What gathr took in is what the member was when opened, and one look
  // once its image is copied tells whether it still is: its length and its
  // times. A member rewritten longer once opened was packed cut to the
  // length it had then.
  // Rewritten before gathr reads it, it is described as it is then, and a
  // description that no longer matches stops the run there.
  const Image longer = {16, 16, 16, 0, 1, 4, dib_data(400, 1)};
  const std::string reader_failed =
      "2 files found.\nIcon directory built.\n"
      "Something messed up the data reader at ";
  const struct {
    const char* what;
    std::string rel;
    Bytes contents;
    const char* name;
    std::string described_then;  // the report where it changed before it was read
  } cases[] = {
      {"a longer PNG", "icons/ICON1.PNG", PNG256.data + "more", "ICON1.PNG",
       reader_failed + "ICON1.PNG\n"},
      {"a shorter PNG", "icons/ICON1.PNG", PNG256.data.substr(0, 500), "ICON1.PNG",
       reader_failed + "ICON1.PNG\n"},
      {"another image of the same length", "icons/ICON1.PNG", small_image_of_the_same_length(),
       "ICON1.PNG",
       "2 files found.\nWARNING: ICON1.PNG is not 256x256 sized!\nIcon directory built.\n"
       "Something messed up the data reader at ICON1.PNG\n"},
      {"another image of another length", "icons/ICON0.ICO", single_ico(longer), "ICON0.ICO",
       "2 files found.\nICON0.ICO is not vaild single ICO file!\n"},
      {"an ICO cut short", "icons/ICON0.ICO", single_ico(DIB16).substr(0, 100), "ICON0.ICO",
       reader_failed + "ICON0.ICO\n"},
  };
  for (const auto& c : cases) {
    for (const Moment moment : {Moment::BEFORE_IT_IS_READ, Moment::ONCE_IT_IS_COPIED}) {
      for (const bool listed : {true, false}) {
        MemoryHost host;
        int opens = 0;
        EXPECT_EQ(
            pack_with_member_changed(host, c.rel, c.contents, moment, true, listed, &opens),
            moment == Moment::BEFORE_IT_IS_READ ? c.described_then : reader_failed + c.name + "\n")
            << c.what << ", moment " << static_cast<int>(moment);
        Files expected = {{"icons.ico", OLD_ICON},
                          {"icons/", ""},
                          {"icons/ICON0.ICO", single_ico(DIB16)},
                          {"icons/ICON1.PNG", PNG256.data}};
        expected[c.rel] = c.contents;
        const auto files = host.files();
        EXPECT_EQ(Files(files.begin(), files.end()), expected) << c.what;
        EXPECT_EQ(host.open_files(), 0u);
        EXPECT_EQ(opens, 1) << c.what;
      }
    }
  }
}

TEST(Race, AMemberIsPackedAsItIsWhenGathrOpensIt) {
  // Changed before its open, it is packed as it is then, whatever its
  // length: the count looks at names alone. Replaced by another file once
  // open, it is packed as opened: the file gathr holds has not changed.
  Bytes same_length = PNG256.data;
  same_length.back() ^= 1;
  const Bytes longer = PNG256.data + "more";
  const struct {
    const char* what;
    Bytes contents;
    Moment moment;
    bool in_place;
    Bytes packed;
  } cases[] = {
      {"rewritten before its open", same_length, Moment::BEFORE_IT_IS_OPENED, true, same_length},
      {"rewritten longer before its open", longer, Moment::BEFORE_IT_IS_OPENED, true, longer},
      {"replaced before its open", longer, Moment::BEFORE_IT_IS_OPENED, false, longer},
      {"replaced once open", longer, Moment::BEFORE_IT_IS_READ, false, PNG256.data},
      {"replaced once copied", longer, Moment::ONCE_IT_IS_COPIED, false, PNG256.data},
  };
  for (const auto& c : cases) {
    for (const bool listed : {true, false}) {
      MemoryHost host;
      int opens = 0;
      EXPECT_EQ(pack_with_member_changed(host, "icons/ICON1.PNG", c.contents, c.moment, c.in_place,
                                         listed, &opens),
                ICON_PACKED)
          << c.what;
      EXPECT_EQ(host.read_file("icons.ico"), ico_file({DIB16, {0, 0, 0, 0, 1, 32, c.packed}}))
          << c.what;
      EXPECT_EQ(opens, 1) << c.what << (listed ? ", listed" : ", not listed");
    }
  }
}

TEST(Race, AMemberCountedThenGoneEndsTheRunBeforeTheIconIsReplaced) {
  // Counted by its name, then moved away before gathr opens it: the count no
  // longer holds, and the old icon stays.
  for (const bool listed : {true, false}) {
    MemoryHost host;
    host.set_lists_folders(listed);
    host.write_file("icons.ico", OLD_ICON);
    host.write_file("icons/ICON0.ICO", single_ico(DIB16));
    host.write_file("icons/ICON1.PNG", PNG256.data);
    host.write_file("icons/ICON2.PNG", PNG48.data);
    bool removed = false;
    host.set_hook([&host, &removed](uint64_t, const char* name, const std::string& at) {
      if (!removed && std::string(name) == "open_input" && at == "icons/ICON1.PNG") {
        removed = true;
        host.move_tree("icons/ICON1.PNG", "gone.png");
      }
    });
    const MemoryRun run = run_in_memory(Program::GATHR, {"icons.ico"}, host);
    EXPECT_TRUE(removed);
    EXPECT_EQ(after_banner(run.out, title_of(Program::GATHR)),
              "3 files found.\nFailed to open ICON1.PNG the second time???\n")
        << (listed ? "listed" : "looked up");
    EXPECT_EQ(host.read_file("icons.ico"), OLD_ICON);
    EXPECT_EQ(host.open_files(), 0u);
  }
}

// Swaps the folder icons for a link to the folder elsewhere (which holds
// elsewhere's files) just before the first `operation` on path.
MemoryHost::Hook swap_folder_before(MemoryHost& host, const std::string& operation,
                                    const std::string& path) {
  auto done = std::make_shared<bool>(false);
  return [&host, operation, path, done](uint64_t, const char* name, const std::string& at) {
    if (!*done && name == operation && at == path) {
      *done = true;
      host.move_tree("icons", "moved");
      host.make_link("icons", "elsewhere");
    }
  };
}

TEST(Race, FolderSwappedForALinkMidRunKeepsTheRestOfTheMembers) {
  // Extracting: the members after the swap go where the first did.
  {
    MemoryHost host;
    host.write_file("icons.ico", ICON);
    host.make_directory_tree("elsewhere");
    host.set_hook(swap_folder_before(host, "create_new", "icons/ICON1.PNG"));
    const MemoryRun run = run_in_memory(Program::SPLAYR, {"icons.ico"}, host);
    EXPECT_EQ(after_banner(run.out, title_of(Program::SPLAYR)),
              "This file contains 2 icons.\n"
              "Extracting 0 16x16 16color 4bpp 296 bytes DIB\n"
              "Extracting 1 256x256 hicolor 32bpp 1000 bytes PNG\n"
              "\nDone!\n");
    const auto files = host.files();
    EXPECT_EQ(Files(files.begin(), files.end()), (Files{{"icons.ico", ICON},
                                                        {"icons", "-> elsewhere"},
                                                        {"elsewhere/", ""},
                                                        {"moved/", ""},
                                                        {"moved/ICON0.ICO", single_ico(DIB16)},
                                                        {"moved/ICON1.PNG", PNG256.data}}));
  }
  // Packing: the members after the swap come from where the first did.
  {
    MemoryHost host;
    host.write_file("icons/ICON0.ICO", single_ico(DIB16));
    host.write_file("icons/ICON1.PNG", PNG256.data);
    host.write_file("elsewhere/ICON0.ICO", single_ico(DIB32));
    host.write_file("elsewhere/ICON1.PNG", PNG48.data);
    host.set_hook(swap_folder_before(host, "open_input", "icons/ICON1.PNG"));
    const MemoryRun run = run_in_memory(Program::GATHR, {"icons.ico"}, host);
    EXPECT_EQ(after_banner(run.out, title_of(Program::GATHR)),
              "2 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
    EXPECT_TRUE(host.read_file("icons.ico") == ICON);
  }
}

}  // namespace
