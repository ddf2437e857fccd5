/*
 * Turns a starting state into the same path-to-contents map a crash state uses, then judges one
 * crash state against it. The check first compares the icon's names with one another, then refuses
 * stray, changed or vanished files, and only then weighs the icon itself. The first fault found is
 * returned, so a misplaced temporary file is reported ahead of a lost icon.
 */
#include "tests/crash/icon_promise.h"

#include <cctype>

#include "tests/support/temporary_names.h"

namespace {

// Returns the last component of path.
std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path with no slash gives "", which is how the root is written in look_in.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Returns whether path is a file Wine's ReplaceFile makes on its way:
// rf, then hexadecimal digits, then .tmp.
bool is_replace_file_leftover(const std::string& path) {
  const std::string name = base_name(path);
  // Seven characters is the shortest match, as in rf1.tmp: two, one digit, four.
  if (name.size() < 7 || name.compare(0, 2, "rf") != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0) {
    return false;
  }
  for (size_t i = 2; i + 4 < name.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Disk disk_of(const Start& start) {
  Disk disk;
  for (const std::string& folder : start.folders) {
    disk[folder + "/"] = "";
  }
  for (const auto& [name, file] : start.names) {
    disk[name] = start.contents.at(file);
  }
  return disk;
}

std::string IconPromise::check(const Disk& before, const Disk& after, bool at_end) const {
  std::string held;
  bool first = true;
  bool same = true;
  bool present = true;
  for (const std::string& name : names) {
    const auto found = after.find(name);
    // The marker keeps a missing name apart from an empty file, and lets several missing names
    // compare equal.
    const std::string now = found == after.end() ? std::string("\1absent") : found->second;
    present = present && found != after.end();
    same = same && (first || now == held);
    held = now;
    first = false;
  }
  // held is the last name's contents, so is_old and is_new speak for every name only together with
  // same.
  const bool is_old =
      old_there ? present && held == old : held == std::string("\1absent") || held.empty();
  const bool is_new = present && held == icon;
  bool kept_elsewhere = false;
  for (const auto& [path, contents] : after) {
    if (is_temporary_name(path)) {
      const std::string folder = folder_of(path);
      bool allowed = false;
      for (const std::string& place : look_in) {
        allowed = allowed || folder == place;
      }
      if (!allowed) {
        return path + " is a temporary file where nobody is told to look";
      }
      kept_elsewhere = kept_elsewhere || contents == icon;
      continue;
    }
    bool is_name = false;
    for (const std::string& name : names) {
      is_name = is_name || path == name;
    }
    if (is_name) {
      continue;
    }
    const auto was = before.find(path);
    // names.front() needs at least one name once the flag is set and the path matches.
    if (was == before.end() && replace_file_leftovers && is_replace_file_leftover(path) &&
        folder_of(path) == folder_of(names.front()) && (contents.empty() || contents == old)) {
      continue;
    }
    if (was == before.end()) {
      return path + " is new";
    }
    if (was->second != contents) {
      return path + " changed";
    }
  }
  for (const auto& [path, contents] : before) {
    bool is_name = false;
    for (const std::string& name : names) {
      is_name = is_name || path == name;
    }
    if (!is_name && after.count(path) == 0) {
      return path + " is gone";
    }
  }
  // Decided before the temporary copy is considered: after a failed run, a complete new icon
  // elsewhere excuses nothing.
  if (failed) {
    return same && is_old ? "" : "the icon is not the old one after a failed run";
  }
  // At the end a temporary copy is not enough either; at earlier moments it is.
  if (at_end && !(same && is_new)) {
    return "once the run is over, the new icon has not all reached the disk";
  }
  if (same && (is_old || is_new)) {
    return "";
  }
  if (kept_elsewhere) {
    return "";
  }
  return same ? "the icon is neither the old one nor the new one, and no complete icon is left"
              : "the icon's names hold different icons, and no complete icon is left";
}
