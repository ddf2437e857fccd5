/*
 * Finds where an icon path's extension begins and builds numbered member names and their paths,
 * leaving it to the host which characters separate components.
 */
#include "common/names.h"

#include "common/bytes.h"

size_t folder_length_of(const char* path, const Host& host) {
  const size_t length = text_length(path);
  const size_t start = directory_length_of(path, length, host);
  size_t dot = length;
  for (size_t i = start; i < length; ++i) {
    if (path[i] == '.') {
      // The last dot wins, so "a.b.ico" gives 3; starting past the last separator keeps dots in
      // parent directories out.
      dot = i;
    }
  }
  // Everything before the dot in the final component must be more than dots.
  for (size_t i = start; i < dot; ++i) {
    if (path[i] != '.') {
      return dot;
    }
  }
  return length;
}

MemberName member_name(uint32_t n, MemberKind kind) {
  MemberName name;
  char digits[10];
  size_t count = 0;
  // Runs once even for 0, and stores the lowest digit first; the largest uint32_t, 4294967295,
  // fills all ten places.
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  char* p = name.text;
  for (const char* c = "ICON"; *c != '\0'; ++c) {
    *p++ = *c;
  }
  while (count > 0) {
    *p++ = digits[--count];
  }
  for (const char* c = kind == MemberKind::ICO ? ".ICO" : ".PNG"; *c != '\0'; ++c) {
    *p++ = *c;
  }
  *p = '\0';
  return name;
}

bool member_path(PathBuffer* path, const PathBuffer& folder, const MemberName& name,
                 const Host& host) {
  return path->assign(folder.c_str(), folder.length()) && path->append(host.separator()) &&
         path->append(name.c_str());
}

// Gives 0 when there is no separator, and length itself when the path ends in one, leaving the
// final component empty.
size_t directory_length_of(const char* path, size_t length, const Host& host) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (host.is_separator(path[i])) {
      start = i + 1;
    }
  }
  return start;
}
