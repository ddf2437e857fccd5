// Races with whoever else writes in the icon folder, played out on the
// in-memory host at the worst moment: a link planted where a member is about
// to be created, a member changed between gathr's directory and data passes,
// the folder itself swapped for a link in the middle of a run.
#include <gtest/gtest.h>

#include <string>

#include "common/hosts/memory/memory_host.h"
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

// Runs gathr on a folder of ICON's members, with member rel replaced by
// contents when the data pass opens it; returns what gathr printed, and
// stores in opens how often rel was opened. The folder is listed, or, as on
// Windows and DOS, not.
std::string pack_with_member_changed(MemoryHost& host, const std::string& rel,
                                     const Bytes& contents, bool listed, int* opens) {
  host.write_file("icons.ico", OLD_ICON);
  host.write_file("icons/ICON0.ICO", single_ico(DIB16));
  host.write_file("icons/ICON1.PNG", PNG256.data);
  host.set_lists_folders(listed);
  *opens = 0;
  host.set_hook([&host, rel, contents, opens](uint64_t, const char* name, const std::string& at) {
    // The count pass, which also describes each member, then the data pass.
    if (std::string(name) == "open_input" && at == rel && ++*opens == 2) {
      host.write_file(rel, contents);
    }
  });
  return after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                      title_of(Program::GATHR));
}

TEST(Race, MemberChangedAfterItsEntryWasWrittenIsRefused) {
  const Image longer = {16, 16, 16, 0, 1, 4, dib_data(400, 1)};
  const struct {
    const char* what;
    std::string rel;
    Bytes contents;
    const char* name;
  } cases[] = {
      {"a longer PNG", "icons/ICON1.PNG", PNG256.data + "more", "ICON1.PNG"},
      {"a shorter PNG", "icons/ICON1.PNG", PNG256.data.substr(0, 500), "ICON1.PNG"},
      {"another image of another length", "icons/ICON0.ICO", single_ico(longer), "ICON0.ICO"},
      {"an ICO cut short", "icons/ICON0.ICO", single_ico(DIB16).substr(0, 100), "ICON0.ICO"},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    int opens = 0;
    EXPECT_EQ(pack_with_member_changed(host, c.rel, c.contents, true, &opens),
              std::string("2 files found.\nIcon directory built.\n"
                          "Something messed up the data reader at ") +
                  c.name + "\n")
        << c.what;
    Files expected = {{"icons.ico", OLD_ICON},
                      {"icons/", ""},
                      {"icons/ICON0.ICO", single_ico(DIB16)},
                      {"icons/ICON1.PNG", PNG256.data}};
    expected[c.rel] = c.contents;
    const auto files = host.files();
    EXPECT_EQ(Files(files.begin(), files.end()), expected) << c.what;
    EXPECT_EQ(host.open_files(), 0u);
  }
}

TEST(Race, MemberRewrittenWithTheSameLengthIsPackedAsItIsThen) {
  // Nothing tells the new bytes from the old: they lie where the directory
  // says, so the icon is sound.
  // Each member is opened twice, whether the folder is listed or not.
  Bytes same_length = PNG256.data;
  same_length.back() ^= 1;
  for (const bool listed : {true, false}) {
    MemoryHost host;
    int opens = 0;
    EXPECT_EQ(pack_with_member_changed(host, "icons/ICON1.PNG", same_length, listed, &opens),
              "2 files found.\nIcon directory built.\nIcon data sucessfully written.\n");
    EXPECT_EQ(host.read_file("icons.ico"), ico_file({DIB16, {0, 0, 0, 0, 1, 32, same_length}}));
    EXPECT_EQ(opens, 2) << (listed ? "listed" : "not listed");
  }
}

// Returns a PNG stream of a 16x16 image exactly as long as PNG256's.
Bytes small_image_of_the_same_length() {
  const size_t bare = png_stream(16, 16, 0).size();
  return png_stream(16, 16, PNG256.data.size() - bare);
}

TEST(Race, AnotherImageOfTheSameLengthBetweenThePassesIsRefused) {
  // The entry says 256x256; the stream now is 16x16.
  const Bytes small = small_image_of_the_same_length();
  ASSERT_EQ(small.size(), PNG256.data.size());
  MemoryHost host;
  int opens = 0;
  EXPECT_EQ(pack_with_member_changed(host, "icons/ICON1.PNG", small, true, &opens),
            "2 files found.\nIcon directory built.\n"
            "Something messed up the data reader at ICON1.PNG\n");
  EXPECT_EQ(host.read_file("icons.ico"), OLD_ICON);
}

TEST(Race, AMemberRewrittenWhileItIsCopiedFailsTheRun) {
  // Rewritten in place, as `cp` or `cat >` do, once the data pass has begun
  // to read it: what was copied is part of each stream.
  const struct {
    const char* what;
    Bytes contents;
  } cases[] = {
      {"a longer stream", PNG256.data + PNG48.data},
      {"another image of the same length", small_image_of_the_same_length()},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.write_file("icons.ico", OLD_ICON);
    host.write_file("icons/ICON0.ICO", single_ico(DIB16));
    host.write_file("icons/ICON1.PNG", PNG256.data);
    int opens = 0;
    bool rewritten = false;
    host.set_hook([&](uint64_t, const char* name, const std::string& at) {
      const std::string operation = name;
      if (operation == "open_input" && at == "icons/ICON1.PNG") {
        ++opens;
      } else if (operation == "read_at" && opens == 2 && !rewritten) {
        host.rewrite_file("icons/ICON1.PNG", c.contents);
        rewritten = true;
      }
    });
    const MemoryRun run = run_in_memory(Program::GATHR, {"icons.ico"}, host);
    EXPECT_TRUE(rewritten) << c.what;
    EXPECT_EQ(after_banner(run.out, title_of(Program::GATHR)),
              "2 files found.\nIcon directory built.\n"
              "Something messed up the data reader at ICON1.PNG\n")
        << c.what;
    const auto files = host.files();
    EXPECT_EQ(Files(files.begin(), files.end()), (Files{{"icons.ico", OLD_ICON},
                                                        {"icons/", ""},
                                                        {"icons/ICON0.ICO", single_ico(DIB16)},
                                                        {"icons/ICON1.PNG", c.contents}}))
        << c.what;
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
