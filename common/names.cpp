#include "common/names.h"

#include "common/host.h"

const char* kind_suffix(MemberKind kind) {
  return kind == MemberKind::ICO ? "ICO" : "PNG";
}

std::string folder_name_of(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (host::is_path_separator(path[i])) {
      start = i + 1;
    }
  }
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < start) {
    return path;
  }
  // Everything before the dot in the final component must be more than dots.
  if (path.find_first_not_of('.', start) >= dot) {
    return path;
  }
  return path.substr(0, dot);
}

std::string member_name(uint32_t n, MemberKind kind) {
  return "ICON" + std::to_string(n) + "." + kind_suffix(kind);
}

std::string member_path(const std::string& folder, const std::string& name) {
  return folder + host::PATH_SEPARATOR + name;
}
