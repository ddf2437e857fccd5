// The names gathr gives its temporary files, as the tests know them.
#ifndef ICONTOOLS_TESTS_SUPPORT_TEMPORARY_NAMES_H_
#define ICONTOOLS_TESTS_SUPPORT_TEMPORARY_NAMES_H_

#include <string>

// Returns whether the last component of path is the name of one of gathr's
// temporary files: .gathr-XXXXXX (POSIX), GTnnnnnn.TMP (Windows, DOS).
inline bool is_temporary_name(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.compare(0, 7, ".gathr-") == 0 ||
         (name.size() == 12 && name.compare(0, 2, "GT") == 0 && name.compare(8, 4, ".TMP") == 0);
}

#endif  // ICONTOOLS_TESTS_SUPPORT_TEMPORARY_NAMES_H_
