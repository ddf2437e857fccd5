// Text comparison for code kept out of the fuzzer's view (the in-memory host,
// the fuzz checks): a plain loop, where a memcmp would go through the
// sanitizer's and the fuzzer's hooks, which are there for the programs' own
// comparisons.
#ifndef ICONTOOLS_HOSTS_MEMORY_PLAIN_COMPARE_H_
#define ICONTOOLS_HOSTS_MEMORY_PLAIN_COMPARE_H_

#include <stddef.h>

// Returns whether the size bytes at a equal those at b.
inline bool same_text(const char* a, const char* b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

#endif  // ICONTOOLS_HOSTS_MEMORY_PLAIN_COMPARE_H_
