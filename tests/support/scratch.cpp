/*
 * Makes a temporary root with a work folder and a side folder, deletes the root when the object
 * ends, and turns the work folder into a map of paths to contents that tests can compare. Every
 * path a test writes or creates goes through path(), which finds existing names whatever their
 * case when the programs under test are DOS builds. Map order, map equality and path() share
 * folded(), so they agree on which names are the same.
 */
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/platform.h"
#include "tests/support/temporary_names.h"

namespace fs = std::filesystem;

namespace {

// The platform is asked for once and the answer kept for the whole process, so the order of a map
// cannot change while it is in use.
bool fold_case() {
  static const bool fold = platform_under_test() == Platform::DOS;
  return fold;
}

std::string folded(std::string text) {
  if (fold_case()) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return text;
}

}  // namespace

// With folding on, "A.ICO" and "a.ico" are neither less than the other, so a map holds them as one
// key.
bool PathOrder::operator()(const std::string& a, const std::string& b) const {
  return folded(a) < folded(b);
}

std::vector<std::string> temporaries_in(const Files& files) {
  std::vector<std::string> found;
  for (const auto& [path, contents] : files) {
    if (is_temporary_name(path)) {
      found.push_back(path);
    }
  }
  return found;
}

bool operator==(const Files& a, const Files& b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Both maps are sorted by the folded path, so equal sets of paths meet in step. The keys are
  // folded again here because the map's own equality would compare them byte for byte.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (folded(i->first) != folded(j->first) || i->second != j->second) {
      return false;
    }
  }
  return true;
}

Scratch::Scratch() {
  std::string pattern = (fs::temp_directory_path() / "icontools-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder";
    return;
  }
  root_ = buffer.data();
  dir_ = root_ + "/work";
  side_ = root_ + "/side";
  fs::create_directory(dir_);
  fs::create_directory(side_);
  // Runs as an unprivileged user must reach both folders.
  fs::permissions(root_, fs::perms::all);
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(side_, fs::perms::all);
}

Scratch::~Scratch() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

std::string Scratch::path(const std::string& rel) const {
  if (!fold_case()) {
    return dir_ + "/" + rel;
  }
  fs::path found = dir_;
  for (const fs::path& part : fs::path(rel)) {
    fs::path next = found / part;
    std::error_code ignored;
    // An exact match wins, and the folder is searched only without one: "out/a.ico" finds
    // "OUT/A.ICO". A part with no match stays as given, so that a new file can be created under
    // it.
    if (!fs::exists(next, ignored) && fs::is_directory(found, ignored)) {
      for (const auto& item : fs::directory_iterator(found, ignored)) {
        if (folded(item.path().filename().string()) == folded(part.string())) {
          next = item.path();
          break;
        }
      }
    }
    found = next;
  }
  return found.string();
}

void Scratch::write(const std::string& rel, const std::string& contents) const {
  const fs::path target = path(rel);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << target;
}

void Scratch::mkdir(const std::string& rel) const {
  fs::create_directories(path(rel));
}

Files Scratch::files() const {
  Files found;
  for (const auto& item : fs::recursive_directory_iterator(dir_)) {
    const std::string rel = item.path().lexically_relative(dir_).generic_string();
    // These tests follow symbolic links, so a link to a file is listed with that file's contents.
    // The iterator does not descend into linked folders by default.
    if (item.is_directory()) {
      found[rel + "/"] = "";
    } else if (item.is_regular_file()) {
      found[rel] = read_file(item.path().string());
    } else {
      found[rel] = "(not a regular file)";  // never opened: a FIFO would block
    }
  }
  return found;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return std::string();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int mode_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    return -1;
  }
  // lstat describes a link itself, not its target. The mask drops the file type and keeps set-id
  // and sticky bits: 0100600 gives 0600.
  return static_cast<int>(st.st_mode & 07777);
}
