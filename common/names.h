// Names of the icon folder and of the member files in it.
#ifndef ICONTOOLS_COMMON_NAMES_H_
#define ICONTOOLS_COMMON_NAMES_H_

#include <cstdint>
#include <string>

// How a member stores its image: a one-image ICO file (a DIB) or a PNG stream.
enum class MemberKind { ICO, PNG };

// Returns the other kind of member.
inline MemberKind other_kind(MemberKind kind) {
  return kind == MemberKind::ICO ? MemberKind::PNG : MemberKind::ICO;
}

// Returns "ICO" or "PNG".
const char* kind_suffix(MemberKind kind);

// Returns the icon folder that goes with an icon file path: the path without
// the extension of its final component. A final component without a '.', or
// whose only '.' characters lead it (".icons", ".."), has no extension and the
// path is returned whole, so the folder never lies outside the file's own
// directory or is that directory itself.
std::string folder_name_of(const std::string& path);

// Returns "ICON<n>.ICO" or "ICON<n>.PNG".
std::string member_name(uint32_t n, MemberKind kind);

// Returns the path of the member file name inside folder.
std::string member_path(const std::string& folder, const std::string& name);

#endif  // ICONTOOLS_COMMON_NAMES_H_
