// Extraction and packing again: an icon whose images lie back to back after
// its directory, with PNG entries saying what their streams say, comes back
// byte for byte.
#include <cstddef>
#include <cstdint>

#include "core/ico.h"
#include "fuzz/extraction_check.h"

namespace {

// The entry byte of a PNG side stored big-endian at icon[at]: the side up to
// 255, 0 for 256 or more.
uint8_t side_byte(std::string_view icon, size_t at) {
  return le_at(icon, at, 3) != 0 ? 0 : static_cast<uint8_t>(icon[at + 3]);
}

// The bit count of a PNG entry whose stream of length bytes starts at
// icon[at]: its pixels' bits by the IHDR's depth and colour type, or 32 for
// a type PNG does not define or a stream that ends before them.
uint32_t png_bit_count(std::string_view icon, size_t at, uint32_t length) {
  if (length < 26) {
    return 32;
  }
  const uint32_t depth = static_cast<uint8_t>(icon[at + 24]);
  const uint8_t type = static_cast<uint8_t>(icon[at + 25]);
  const uint32_t channels = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
  return type == 0 || type == 2 || type == 3 || type == 4 || type == 6 ? depth * channels : 32;
}

// Returns whether icon has the layout gathr writes: an icon's directory, then
// every image in index order with nothing between or after, PNG entries
// derived from the stream.
bool packs_back_identically(std::string_view icon) {
  if (icon.size() < ICONDIR_SIZE || le_at(icon, ICONDIR_RESERVED, 2) != 0 ||
      le_at(icon, ICONDIR_TYPE, 2) != ICONDIR_TYPE_ICON) {
    return false;
  }
  const uint32_t count = le_at(icon, ICONDIR_COUNT, 2);
  uint64_t offset = entry_position(count);
  if (count == 0 || offset > icon.size()) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view entry =
        std::string_view(icon).substr(entry_position(i), ICONDIRENTRY_SIZE);
    const uint32_t length = le_at(entry, ENTRY_BYTES_IN_RES, 4);
    if (le_at(entry, ENTRY_IMAGE_OFFSET, 4) != offset || offset + length > icon.size()) {
      return false;
    }
    const std::string_view probe = std::string_view(icon).substr(offset, PNG_LEAD.size());
    if (probe.size() == PNG_LEAD.size() &&
        matches(reinterpret_cast<const uint8_t*>(probe.data()), PNG_LEAD)) {
      if (length < 24 || static_cast<uint8_t>(entry[ENTRY_WIDTH]) != side_byte(icon, offset + 16) ||
          static_cast<uint8_t>(entry[ENTRY_HEIGHT]) != side_byte(icon, offset + 20) ||
          entry[ENTRY_COLOR_COUNT] != 0 || entry[ENTRY_RESERVED] != 0 ||
          le_at(entry, ENTRY_PLANES, 2) != 1 ||
          le_at(entry, ENTRY_BIT_COUNT, 2) != png_bit_count(icon, offset, length)) {
        return false;
      }
    }
    offset += length;
  }
  return offset == icon.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Any other input is extraction's alone, which fuzz_extract checks.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!packs_back_identically(input)) {
    return 0;
  }
  MemoryHost host;
  if (!extract_and_check(input, host)) {
    return 0;
  }
  host.remove(START_FOLDER, "in.ico");
  const std::string_view report = run_gathr(host, "in.ico");
  if (!reports_success(report)) {
    fail("packing failed: " + std::string(report));
  }
  std::string_view packed;
  require(host.file_at("in.ico", &packed) && packed == input,
          "the packed icon differs from the original");
  return 0;
}
