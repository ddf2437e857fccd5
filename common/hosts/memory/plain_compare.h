// Text comparison for code kept out of the fuzzer's view (the in-memory host,
// the fuzz checks): a plain loop, where a memcmp would go through the
// sanitizer's and the fuzzer's hooks, which are there for the programs' own
// comparisons.
#ifndef ICONTOOLS_COMMON_HOSTS_MEMORY_PLAIN_COMPARE_H_
#define ICONTOOLS_COMMON_HOSTS_MEMORY_PLAIN_COMPARE_H_

#include <cstddef>
#include <string_view>

// Returns whether a and b hold the same bytes.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

#endif  // ICONTOOLS_COMMON_HOSTS_MEMORY_PLAIN_COMPARE_H_
