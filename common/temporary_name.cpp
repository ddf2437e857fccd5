/*
 * Tries up to 100 names in the folder path holds on entry; path ends as the created file's path,
 * or as the folder alone on failure.
 */
#include "common/temporary_name.h"

HostFile create_short_temporary(Host& host, PathBuffer* path, uint32_t seed) {
  const size_t folder = path->length();
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    char name[] = "GT000000.TMP";
    uint32_t value = seed + attempt * 7919u;
    for (int i = 7; i >= 2; --i) {
      // Fills from the right: value 0x1A2B gives GT001A2B.TMP.
      name[i] = "0123456789ABCDEF"[value & 15];
      value >>= 4;
    }
    path->truncate(folder);
    if (!path->append(name)) {
      break;
    }
    Creation result = Creation::FAILED;
    const HostFile file = host.create_new(path->c_str(), &result);
    // Only a taken name is worth another attempt.
    if (result != Creation::TAKEN) {
      if (file == NO_FILE) {
        break;
      }
      return file;
    }
  }
  path->truncate(folder);
  return NO_FILE;
}
