// Every host operation of a run fails in turn, every read and write is cut
// short in turn, every close in turn keeps a byte less than was written, and
// the run is interrupted before each operation in turn, on the real icons of
// tests/data. After each run: exit status 0; the normal report, or the normal
// report up to the failure and then exactly one failure message; every file
// left open closed; what the report claims as done on disk byte for byte;
// gathr's old icon untouched and no temporary file left when it did not
// succeed, unless the report says where the complete icon was left, and it
// is there. An interrupted run leaves no member cut short and no temporary
// file: splayr's members are each whole or gone, and gathr's icon is the old
// one or the new one, whole; once gathr has begun to replace the icon, the
// interruption waits until it is done and reported.
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/ico.h"
#include "hosts/memory/memory_host.h"
#include "tests/support/ico_builder.h"
#include "tests/support/memory_run.h"
#include "tests/support/scratch.h"

namespace {

using FileMap = std::map<std::string, std::string>;

const char* const REAL_ICONS[] = {"magick.ico", "icotool.ico", "pillow.ico"};

// Returns the patterns compiled.
std::vector<std::regex> compiled(std::initializer_list<const char*> patterns) {
  return std::vector<std::regex>(patterns.begin(), patterns.end());
}

// Every message that ends a run early; %i and %s stand in as patterns.
const std::vector<std::regex>& failure_messages(Program program) {
  static const std::vector<std::regex> splayr = compiled({
      "Can't open the input file\\.\n",
      "The file is empty\\.\n",
      "The file is way too small\\.\n",
      "Failed to create directory [^\n]*\n",
      "\nFailed to read icon entry\\.\n",
      "\nFailed to do the PNG check!\\.\n",
      "\nCan't create file ICON[0-9]+\\.(PNG|ICO)\n",
      "\nCan't remove file ICON[0-9]+\\.(PNG|ICO)\n",
      "\nError writing ICON[0-9]+\\.ICO header!\n",
      "\nError writing ICON[0-9]+\\.ICO headerentry!\n",
      "\nSomething messed up the data reader at ICON[0-9]+\\.(PNG|ICO)\n",
      "\nError writing ICON[0-9]+\\.(PNG|ICO)\n",
  });
  static const std::vector<std::regex> gathr = compiled({
      "Can't create the output file\\.\n",
      "Can't open directory [^\n]*\n",
      "No files found\\.\n",
      "Can't open file ICON[0-9]+\\.(PNG|ICO)\n",
      "Error writing header in ICO file\\.\n",
      "Failed to open ICON[0-9]+\\.PNG the second time\\?\\?\\?\n",
      "ICON[0-9]+\\.(PNG|ICO) is way too small!\n",
      "ICON[0-9]+\\.PNG is not a PNG file!\n",
      "ICON[0-9]+\\.ICO is not vaild single ICO file!\n",
      "Error writing entry [0-9]+ in ICO file\\.\n",
      "Failed to open ICON[0-9]+\\.PNG the third time\\?\\?\\?\n",
      "Something messed up the data reader at ICON[0-9]+\\.(PNG|ICO)\n",
      "Error copying ICON[0-9]+\\.(PNG|ICO)\n",
      "Error writing the output file\\.\n",
      "Error writing the output file\\.\nThe complete icon was left in [^\n]*\n",
      "Error writing the output file\\.\nThere is no room to write over the icon, which is "
      "unchanged\\.\nThe complete icon was left in [^\n]*\n",
      "Error writing the output file\\.\nThe icon's disk cannot reserve room to write over it; "
      "the icon is unchanged\\.\nThe complete icon was left in [^\n]*\n",
  });
  return program == Program::SPLAYR ? splayr : gathr;
}

// Returns whether report is the normal report up to some point, then exactly
// one failure message and nothing after it.
bool ends_in_one_failure(Program program, const std::string& report, const std::string& normal) {
  size_t common = 0;
  while (common < report.size() && common < normal.size() && report[common] == normal[common]) {
    ++common;
  }
  // The message may start with characters the normal report has there too.
  const size_t line = common == 0 ? 0 : report.rfind('\n', common - 1);
  const size_t earliest = line == std::string::npos ? 0 : line;
  for (size_t at = common + 1; at-- > earliest;) {
    for (const std::regex& message : failure_messages(program)) {
      if (std::regex_match(report.begin() + static_cast<std::ptrdiff_t>(at), report.end(),
                           message)) {
        return true;
      }
    }
  }
  return false;
}

// What a run did, and the host it did it on.
struct Outcome {
  std::string report;  // without the last line where that names a temporary file left
  std::string left;    // the temporary file it names, where it does
  int status = -1;
  FileMap files;
  size_t open_files = 0;
  uint64_t operations = 0;
  std::string faulted;  // the operation made to misbehave, and its path
  bool interrupted = false;
  std::map<std::string, int> opens;  // how often each path was to be opened for reading
};

// A starting state of the in-memory file system.
using Setup = void (*)(MemoryHost& host, const Bytes& icon);

Outcome run_once(Program program, Setup setup, const Bytes& icon, uint64_t fault_at,
                 MemoryHost::Fault fault) {
  MemoryHost host;
  setup(host, icon);
  host.set_fault(fault_at, fault);
  Outcome outcome;
  host.set_hook([&](uint64_t operation, const char* name, const std::string& path) {
    if (operation == fault_at) {
      outcome.faulted = std::string(name) + " " + path;
    }
    if (std::string(name) == "open_input") {
      ++outcome.opens[path];
    }
  });
  const MemoryRun run = run_in_memory(program, {"icon.ico"}, host);
  outcome.interrupted = host.interrupted();
  // An interrupted program says nothing more, not even what it had not yet
  // handed over; gathr, which holds an interruption while it replaces the
  // icon, says how that went first.
  outcome.report = outcome.interrupted && (program == Program::SPLAYR || run.out.empty())
                       ? ""
                       : after_banner(run.out, title_of(program));
  const std::string marker = "Could not remove the temporary file ";
  const size_t at = outcome.report.rfind(marker);
  if (at != std::string::npos && (at == 0 || outcome.report[at - 1] == '\n')) {
    outcome.left = outcome.report.substr(at + marker.size());
    outcome.left.pop_back();
    outcome.report.erase(at);
  }
  outcome.status = run.status;
  outcome.files = host.files();
  outcome.open_files = host.open_files();
  outcome.operations = host.operations();
  return outcome;
}

// Extraction into a new folder.
void fresh_folder(MemoryHost& host, const Bytes& icon) {
  host.write_file("icon.ico", icon);
}

// Extraction of the icon cut short, so that its last image runs past its
// end: that member keeps what could be read.
void cut_icon(MemoryHost& host, const Bytes& icon) {
  host.write_file("icon.ico", icon.substr(0, icon.size() - 100));
}

// Extraction into the folder of another icon: members to replace, of both
// kinds, and members past the new icon's last to remove.
void earlier_folder(MemoryHost& host, const Bytes& icon) {
  host.write_file("icon.ico", icon);
  for (int i = 0; i < 6; ++i) {
    host.write_file("icon/ICON" + std::to_string(i) + (i % 2 ? ".PNG" : ".ICO"), "stale");
  }
}

// Packing the folder splayr made from icon over an older icon file.
void packed_over_old_icon(MemoryHost& host, const Bytes& icon) {
  host.write_file("icon.ico", icon);
  run_in_memory(Program::SPLAYR, {"icon.ico"}, host);
  host.write_file("icon.ico", ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}}));
}

// Packing it over an icon file of another owner, which this user cannot
// give a new file: the old file is rewritten in place.
void packed_over_anothers_icon(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.set_owner("icon.ico", 2000, 2000);
}

// Packing it over an icon file that has a second name, which must keep
// naming the icon: the old file is rewritten in place.
void packed_over_linked_icon(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.make_hard_link("other.ico", "icon.ico");
}

// Packing it over an icon with a second name on a copy-on-write disk: the
// old file takes the new one's blocks.
void packed_sharing_blocks(MemoryHost& host, const Bytes& icon) {
  packed_over_linked_icon(host, icon);
  host.set_copy_on_write(true);
}

// Packing it where a renaming removes the old file first, as on DOS.
void packed_removing_first(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.set_rename_removes_first(true);
}

// Packing it where the folder cannot be listed, as on Windows and DOS: the
// members are looked for name by name.
void packed_unlisted(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.set_lists_folders(false);
}

// Packing it in a folder where nothing new can be made: the temporary file
// goes to the icon folder, and the old file is rewritten in place.
void packed_in_a_closed_folder(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.set_mode("", true, false);
}

// Packing it over an icon with a second name, sparse (a hole after its
// first bytes) and sharing its blocks with a copy, on a disk that writes in
// place (XFS): the blocks written over are reserved first.
void packed_over_a_sparse_shared_icon(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.write_sparse_file("icon.ico", ico_file({{16, 16, 0, 0, 1, 32, dib_data(40, 3)}}), 9000);
  host.make_shared_copy("copy.ico", "icon.ico");
  host.make_hard_link("other.ico", "icon.ico");
  host.set_reflinks(true);
  host.set_blocks_shared(false);
}

// Packing it in an append-only folder: the renaming is refused, the old
// file rewritten in place, and the temporary file cannot be removed.
void packed_in_an_append_only_folder(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.set_append_only("", true);
}

// Packing it on a disk that DOSBox's FAT driver keeps: a write past a
// file's end lands at its end, and a file's length is not changed but by
// writing.
void packed_on_fat_of_dosbox(MemoryHost& host, const Bytes& icon) {
  packed_over_old_icon(host, icon);
  host.set_fat_of_dosbox(true);
}

// Packing it where no icon file is yet.
void packed_anew(MemoryHost& host, const Bytes& icon) {
  host.write_file("icon.ico", icon);
  run_in_memory(Program::SPLAYR, {"icon.ico"}, host);
  host.remove(START_FOLDER, "icon.ico");
}

// Returns whether the report claims member n done: the next image's line
// started, or the run ended with Done.
bool claims_member(const std::string& report, size_t n) {
  return report.find("Extracting " + std::to_string(n + 1) + " ") != std::string::npos ||
         report.find("\nDone!\n") != std::string::npos;
}

// Checks what a splayr run with a fault left, against the normal run.
void check_extraction(const Outcome& faulty, const Outcome& normal, const FileMap& before,
                      MemoryHost::Fault fault) {
  if (faulty.interrupted) {
    // The member being written when the run was interrupted is gone.
    for (const auto& [path, contents] : faulty.files) {
      if (path.compare(0, 9, "icon/ICON") == 0) {
        const auto made = normal.files.find(path);
        const auto stood = before.find(path);
        EXPECT_TRUE((made != normal.files.end() && made->second == contents) ||
                    (stood != before.end() && stood->second == contents))
            << path << " is left cut short";
      }
    }
  }
  for (const auto& [path, contents] : normal.files) {
    if (path.compare(0, 9, "icon/ICON") != 0) {
      continue;
    }
    const size_t n = std::stoul(path.substr(9));
    if (claims_member(faulty.report, n)) {
      const auto found = faulty.files.find(path);
      EXPECT_TRUE(found != faulty.files.end() && found->second == contents)
          << path << " is claimed done but is not what it should be";
    }
  }
  for (const auto& [path, contents] : faulty.files) {
    EXPECT_TRUE(normal.files.count(path) != 0 || before.count(path) != 0)
        << path << " was left where no run puts anything";
  }
  // A member that could not be written whole is gone.
  static const std::regex write_failure(
      "\nError writing (ICON[0-9]+\\.(PNG|ICO))( header!| headerentry!)?\n$");
  std::smatch failed;
  if (std::regex_search(faulty.report, failed, write_failure)) {
    EXPECT_EQ(faulty.files.count("icon/" + failed[1].str()), 0u)
        << failed[1] << " is left cut short";
  }
  // A write that failed is told as such, even where the member's image
  // could not be read whole either: what was read is not all there.
  if (fault == MemoryHost::Fault::FAIL && faulty.faulted.compare(0, 8, "write_at") == 0) {
    EXPECT_EQ(faulty.report.find("Something messed up the data reader"), std::string::npos)
        << "a failed write told as a failed read";
  }
  EXPECT_EQ(faulty.files.at("icon.ico"), before.at("icon.ico"));
}

bool succeeded(const std::string& report) {
  return report.size() >= 31 &&
         report.compare(report.size() - 31, 31, "Icon data sucessfully written.\n") == 0;
}

// Returns whether the report ends the way a run ends, with success or with
// a failure.
bool reports_an_end(const std::string& report, const std::string& normal) {
  return succeeded(report) || ends_in_one_failure(Program::GATHR, report, normal);
}

// Returns files without the temporary file a report named as left, checking
// that it is there, and that it is the complete icon where the run
// succeeded.
FileMap without_left(const Outcome& outcome, const Bytes& icon) {
  FileMap files = outcome.files;
  if (!outcome.left.empty()) {
    const auto found = files.find(outcome.left);
    EXPECT_TRUE(found != files.end()) << outcome.left << " is said to be left and is not";
    if (found != files.end()) {
      if (succeeded(outcome.report)) {
        EXPECT_EQ(found->second, icon) << outcome.left;
      }
      files.erase(found);
    }
  }
  return files;
}

// The names the icon file goes by: its own and, where it has one, a second.
const char* const ICON_NAMES[] = {"icon.ico", "other.ico"};

// Returns files without the icon file under any of its names.
FileMap without_icon(FileMap files) {
  for (const char* name : ICON_NAMES) {
    files.erase(name);
  }
  return files;
}

// Checks what a gathr run with a fault left.
void check_packing(const Outcome& faulty, const Outcome& normal, const FileMap& before) {
  const Bytes& icon = normal.files.at("icon.ico");
  const FileMap files = without_left(faulty, icon);
  if (faulty.interrupted && !reports_an_end(faulty.report, normal.report)) {
    // Stopped before the replacement began: the old icon, or a new output
    // still empty, and no temporary file but one named.
    FileMap new_output_left = before;
    new_output_left.emplace("icon.ico", "");
    EXPECT_TRUE(files == before || files == new_output_left)
        << "an interrupted run left what no run leaves";
    return;
  }
  if (succeeded(faulty.report) ||
      (faulty.faulted.compare(0, 11, "sync_folder") == 0 && files == without_left(normal, icon))) {
    // A new name that may not have reached the disk fails the run after the
    // new icon took the old one's place. (The temporary file's name, synced
    // before a rewrite in place, fails it with the old icon whole.)
    EXPECT_EQ(files, without_left(normal, icon));
    return;
  }
  FileMap expected = before;
  const std::string kept = kept_path(faulty.report);
  if (!kept.empty() && faulty.report.find("unchanged.\n") != std::string::npos) {
    // The old file is whole, and the complete icon is where the report says.
    expected[kept] = icon;
  } else if (!kept.empty()) {
    // The old file is damaged or gone; the complete icon is where the report
    // says.
    expected = without_icon(before);
    for (const char* name : ICON_NAMES) {
      if (files.count(name) != 0) {
        expected[name] = files.at(name);
      }
    }
    expected[kept] = icon;
  } else if (before.count("icon.ico") == 0 && files.count("icon.ico") != 0) {
    // A new output stays behind empty when the run stops.
    expected["icon.ico"] = "";
  }
  EXPECT_EQ(files, expected);
}

struct Case {
  const char* what;
  Program program;
  Setup setup;
};

const Case CASES[] = {
    {"splayr into a new folder", Program::SPLAYR, fresh_folder},
    {"splayr into an earlier folder", Program::SPLAYR, earlier_folder},
    {"splayr of an icon cut short", Program::SPLAYR, cut_icon},
    {"gathr over an old icon", Program::GATHR, packed_over_old_icon},
    {"gathr over another's icon", Program::GATHR, packed_over_anothers_icon},
    {"gathr over an icon with two names", Program::GATHR, packed_over_linked_icon},
    {"gathr sharing blocks with an icon with two names", Program::GATHR, packed_sharing_blocks},
    {"gathr where renaming removes first", Program::GATHR, packed_removing_first},
    {"gathr where the folder is not listed", Program::GATHR, packed_unlisted},
    {"gathr where there was none", Program::GATHR, packed_anew},
    {"gathr on DOSBox's FAT", Program::GATHR, packed_on_fat_of_dosbox},
    {"gathr in a folder closed to new files", Program::GATHR, packed_in_a_closed_folder},
    {"gathr over a sparse icon sharing its blocks", Program::GATHR,
     packed_over_a_sparse_shared_icon},
    {"gathr in an append-only folder", Program::GATHR, packed_in_an_append_only_folder},
};

// Says what a fault does, for a test's trace.
const char* described(MemoryHost::Fault fault) {
  switch (fault) {
    case MemoryHost::Fault::FAIL:
      return " failing";
    case MemoryHost::Fault::SHORT:
      return " cut short";
    case MemoryHost::Fault::LOSE_TAIL:
      return " losing the end of what it closes";
    case MemoryHost::Fault::INTERRUPT:
      return " interrupted";
  }
  return "";
}

class FaultInjectionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultInjectionTest, EveryFailureIsReportedOnceAndLosesNothing) {
  const Bytes icon = read_file(std::string(TEST_DATA_DIR) + "/" + GetParam());
  for (const Case& c : CASES) {
    MemoryHost setup_host;
    c.setup(setup_host, icon);
    const FileMap before = setup_host.files();
    const Outcome normal = run_once(c.program, c.setup, icon, 0, MemoryHost::Fault::FAIL);
    ASSERT_GT(normal.operations, 10u) << c.what;
    if (c.program == Program::GATHR) {
      // Each member is opened once, counted by its name before.
      for (const auto& [path, contents] : before) {
        if (path.compare(0, 9, "icon/ICON") == 0) {
          EXPECT_EQ(normal.opens.count(path) ? normal.opens.at(path) : 0, 1)
              << c.what << ", " << path;
        }
      }
    }
    for (uint64_t k = 1; k <= normal.operations; ++k) {
      for (const MemoryHost::Fault fault :
           {MemoryHost::Fault::FAIL, MemoryHost::Fault::SHORT, MemoryHost::Fault::LOSE_TAIL,
            MemoryHost::Fault::INTERRUPT}) {
        const Outcome faulty = run_once(c.program, c.setup, icon, k, fault);
        SCOPED_TRACE(std::string(c.what) + ", operation " + std::to_string(k) + " (" +
                     faulty.faulted + ")" + described(fault) + "; report:\n" + faulty.report);
        EXPECT_EQ(faulty.status, 0);
        EXPECT_EQ(faulty.open_files, 0u);
        if (fault == MemoryHost::Fault::SHORT ||
            (faulty.report == normal.report && faulty.left == normal.left)) {
          // A short read or write is no failure; nor is a failure that did
          // not matter, which must then leave what a normal run leaves.
          EXPECT_EQ(faulty.report, normal.report);
          EXPECT_EQ(faulty.files, normal.files);
          continue;
        }
        EXPECT_TRUE(faulty.interrupted ||
                    (c.program == Program::GATHR && succeeded(faulty.report)) ||
                    ends_in_one_failure(c.program, faulty.report, normal.report));
        if (c.program == Program::SPLAYR) {
          check_extraction(faulty, normal, before, fault);
        } else {
          check_packing(faulty, normal, before);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealIcons, FaultInjectionTest, ::testing::ValuesIn(REAL_ICONS),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(FaultInjection, AFailedWriteOfTheDirectoryNamesTheEntry) {
  // More members than one window of the directory holds: the entries are
  // written out a window at a time, and where that write fails, the report
  // names the first entry that did not fit, and the old icon stays.
  constexpr size_t window = DIRECTORY_WINDOW / ICONDIRENTRY_SIZE;
  constexpr size_t count = window + 10;
  const auto prepare = [](MemoryHost& host) {
    host.write_file("icons.ico", "old");
    for (size_t i = 0; i < count; ++i) {
      host.write_file("icons/ICON" + std::to_string(i) + ".PNG", png_stream(256, 256, 10));
    }
  };
  std::vector<uint64_t> writes;
  {
    MemoryHost host;
    prepare(host);
    host.set_hook([&writes](uint64_t operation, const char* name, const std::string&) {
      if (std::string(name) == "write_at") {
        writes.push_back(operation);
      }
    });
    run_in_memory(Program::GATHR, {"icons.ico"}, host);
  }
  const std::string named = std::to_string(count) + " files found.\nError writing entry " +
                            std::to_string(window) + " in ICO file.\n";
  int naming = 0;
  for (const uint64_t write : writes) {
    MemoryHost host;
    prepare(host);
    host.set_fault(write, MemoryHost::Fault::FAIL);
    const MemoryRun run = run_in_memory(Program::GATHR, {"icons.ico"}, host);
    naming += after_banner(run.out, title_of(Program::GATHR)) == named ? 1 : 0;
    EXPECT_EQ(host.read_file("icons.ico"), "old") << "write at operation " << write;
  }
  EXPECT_EQ(naming, 1) << "no failed write named entry " << window;
}

}  // namespace
