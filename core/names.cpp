/*
 * Splits paths into a folder part and a final component, and builds the names and paths of
 * members. parent_length_of finds where the final component starts; icon_folder_length_of and
 * containing_folder both cut the path from there. What counts as a separator or a drive is asked
 * of the host.
 */
#include "core/names.h"

#include "core/bytes.h"

size_t icon_folder_length_of(const char* path, const Host& host) {
  const size_t length = text_length(path);
  const size_t start = parent_length_of(path, length, host);
  size_t dot = length;
  // The last dot wins, and only past the folder part: "a.b/in.tar.ico" keeps "a.b/in.tar".
  for (size_t i = start; i < length; ++i) {
    if (path[i] == '.') {
      dot = i;
    }
  }
  // Everything before the dot in the final component must be more than dots.
  for (size_t i = start; i < dot; ++i) {
    if (path[i] != '.') {
      return dot;
    }
  }
  // Reached when only dots, or nothing, stand before dot: for ".icons" dot equals start, so the
  // path is used whole.
  return length;
}

MemberName member_name(uint32_t n, MemberKind kind) {
  MemberName name;
  const Decimal index(n);
  char* p = name.text;
  copy_bytes(p, "ICON", 4);
  p += 4;
  copy_bytes(p, index.digits(), index.length());
  p += index.length();
  // The suffix with its NUL.
  copy_bytes(p, kind == MemberKind::ICO ? ".ICO" : ".PNG", 5);
  return name;
}

bool path_in_folder(PathBuffer* path, const char* folder, const char* name, char separator,
                    const Host& host) {
  if (!path->assign(folder)) {
    return false;
  }
  if (!path->empty() && !host.is_separator((*path)[path->length() - 1]) &&
      path->length() != host.drive_length(folder) && !path->append(separator)) {
    return false;
  }
  return path->append(name);
}

bool containing_folder(const char* path, const Host& host, PathBuffer* folder) {
  const size_t start = parent_length_of(path, text_length(path), host);
  if (start == 0) {
    return folder->assign(".");
  }
  if (!folder->assign(path, start)) {
    return false;
  }
  // The separator that ends the folder part goes, but a root's ("\", "C:\").
  if (start > host.drive_length(path) + 1) {
    folder->truncate(start - 1);
  }
  return true;
}

size_t drive_letter_length(const char* path) {
  // Setting bit 0x20 turns 'C' into 'c', so one range serves both cases. An empty path gives a
  // space, and path[1] is not read.
  const char c = static_cast<char>(path[0] | 0x20);
  return c >= 'a' && c <= 'z' && path[1] == ':' ? 2 : 0;
}

size_t parent_length_of(const char* path, size_t length, const Host& host) {
  size_t start = length >= 2 ? host.drive_length(path) : 0;
  for (size_t i = start; i < length; ++i) {
    if (host.is_separator(path[i])) {
      start = i + 1;
    }
  }
  return start;
}
