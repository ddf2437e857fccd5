// Extraction of any icon file: members only, only well-formed ones, and one
// known message at the end.
#include <cstddef>
#include <cstdint>

#include "fuzz/extraction_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryHost host;
  extract_and_check(std::string_view(reinterpret_cast<const char*>(data), size), host);
  return 0;
}
