// Both programs on file systems that do less than POSIX promises, shown
// through the in-memory host: what each run leaves and says there.
#include <gtest/gtest.h>

#include <string>

#include "common/hosts/memory/memory_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"

namespace {

// Returns what gathr printed after the banner, packing icons.ico on host.
std::string gathr(MemoryHost& host) {
  return after_banner(run_in_memory(Program::GATHR, {"icons.ico"}, host).out,
                      title_of(Program::GATHR));
}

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

}  // namespace
