/*
 * Derives 8.3 names from a seed and has the host create each as a new file, until one is not taken
 * or 100 have been tried.
 */
#include "core/temporary_name.h"

HostFile create_short_temporary(Host& host, HostFolder folder, PathBuffer* name, uint32_t seed,
                                bool guarded) {
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    char text[] = "GT000000.TMP";
    // The odd step makes the low 24 bits, which the six digits show, differ in all 100 attempts.
    uint32_t value = seed + attempt * 7919u;
    for (int i = 7; i >= 2; --i) {
      text[i] = "0123456789ABCDEF"[value & 15];
      value >>= 4;
    }
    if (!name->assign(text)) {
      break;
    }
    Creation result = Creation::FAILED;
    const HostFile file = host.create_new(folder, name->c_str(), &result, guarded);
    if (result != Creation::TAKEN) {
      if (file == NO_FILE) {
        break;
      }
      return file;
    }
  }
  name->clear();
  return NO_FILE;
}
