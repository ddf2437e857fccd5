// Names of the icon folder and of the member files in it.
#ifndef ICONTOOLS_CORE_NAMES_H_
#define ICONTOOLS_CORE_NAMES_H_

#include <stddef.h>
#include <stdint.h>

#include "core/host.h"
#include "core/path.h"

// How a member stores its image: a one-image ICO file (a DIB) or a PNG stream.
enum class MemberKind { ICO, PNG };

// Both kinds, in the order a member is looked for: ICO first.
inline constexpr MemberKind MEMBER_KINDS[] = {MemberKind::ICO, MemberKind::PNG};

// Returns the other kind of member.
inline MemberKind other_kind(MemberKind kind) {
  return kind == MemberKind::ICO ? MemberKind::PNG : MemberKind::ICO;
}

// A member's file name, "ICON<n>.ICO" or "ICON<n>.PNG".
struct MemberName {
  char text[20];  // "ICON", ten digits, ".ICO" and NUL
  const char* c_str() const { return text; }
};

// Returns the length of the icon folder's name at the start of path: the
// path without the extension of its final component. A final component
// without a '.', or whose only '.' characters lead it (".icons", ".."), has
// no extension and the path is used whole, so the folder never lies outside
// the file's own directory or is that directory itself.
size_t icon_folder_length_of(const char* path, const Host& host);

// The length of the longest member name an icon can need, "ICON65535.ICO".
constexpr size_t LONGEST_MEMBER_NAME = 13;

// Returns the name of member n of the given kind.
MemberName member_name(uint32_t n, MemberKind kind);

// Returns the length of the part of path that names its parent folder: up
// to and including its last separator, or its drive ("C:") where it has no
// separator; 0 when it has neither.
size_t parent_length_of(const char* path, size_t length, const Host& host);

// Returns 2 when path starts with a drive letter and ':' ("C:"), else 0: how
// Windows and DOS name a drive.
size_t drive_letter_length(const char* path);

// Stores in path the path of name in folder, with separator between them
// unless folder ends in a separator of the host's (as a root does) or is a
// drive alone ("C:" is drive C's current folder). Returns false when it
// does not fit.
bool path_in_folder(PathBuffer* path, const char* folder, const char* name, char separator,
                    const Host& host);

// Stores in folder the path of the folder that holds what path names: the
// folder part of path without the separator that ends it (a root such as
// "\" or "C:\" keeps it), a drive alone ("C:") where path names a name in
// that drive's current folder, or "." where path has no folder part.
// Returns false when it does not fit.
bool containing_folder(const char* path, const Host& host, PathBuffer* folder);

#endif  // ICONTOOLS_CORE_NAMES_H_
