// Extraction and packing again: an icon whose images lie back to back after
// its directory, with PNG entries saying what their streams say, comes back
// byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "common/ico.h"
#include "fuzz/extraction_check.h"
#include "pack/gathr_run.h"

namespace {

// Returns whether icon has the layout gathr writes: directory, then every
// image in index order with nothing between or after, PNG entries derived
// from the stream.
bool packs_back_identically(const Bytes& icon) {
  const uint32_t count = le_at(icon, ICONDIR_COUNT, 2);
  uint64_t offset = entry_position(count);
  for (uint32_t i = 0; i < count; ++i) {
    const Bytes entry = icon.substr(entry_position(i), ICONDIRENTRY_SIZE);
    const uint32_t length = le_at(entry, ENTRY_BYTES_IN_RES, 4);
    if (le_at(entry, ENTRY_IMAGE_OFFSET, 4) != offset) {
      return false;
    }
    const Bytes probe = icon.substr(offset, PNG_LEAD.size());
    if (probe.size() == PNG_LEAD.size() &&
        matches(reinterpret_cast<const uint8_t*>(probe.data()), PNG_LEAD)) {
      if (length < 24 || static_cast<uint8_t>(entry[ENTRY_WIDTH]) != uint8_t(icon[offset + 19]) ||
          static_cast<uint8_t>(entry[ENTRY_HEIGHT]) != uint8_t(icon[offset + 23]) ||
          entry[ENTRY_COLOR_COUNT] != 0 || entry[ENTRY_RESERVED] != 0 ||
          le_at(entry, ENTRY_PLANES, 2) != 1 || le_at(entry, ENTRY_BIT_COUNT, 2) != 32) {
        return false;
      }
    }
    offset += length;
  }
  return offset == icon.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(reinterpret_cast<const char*>(data), size);
  FuzzDir dir;
  if (!extract_and_check(input, dir) || !packs_back_identically(input)) {
    return 0;
  }
  std::remove(dir.path("in.ico").c_str());
  std::ostringstream out;
  require(gathr_run({dir.path("in.ico")}, out) == 0, "exit status");
  const std::string report = after_banner(out.str());
  require(report.size() >= 31 &&
              report.substr(report.size() - 31) == "Icon data sucessfully written.\n",
          "packing failed: " + report);
  require(dir.files()["in.ico"] == input, "the packed icon differs from the original");
  return 0;
}
