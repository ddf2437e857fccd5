#include "extract/report_entry.h"

#include <stdint.h>

namespace {

// Returns the pixel count a width or height byte stands for.
uint32_t dimension(uint8_t byte) {
  return byte == 0 ? 256 : byte;
}

const char* color_class(uint8_t color_count) {
  switch (color_count) {
    case 16:
      return " 16color ";
    case 2:
      return " Monoch. ";
    case 0:
      return " hicolor ";
    default:
      return " INVALID ";
  }
}

bool is_meaningful_bit_count(uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

}  // namespace

void report_entry(const ICONDIRENTRY& entry, Console& out) {
  out << dimension(entry[ENTRY_WIDTH]) << "x" << dimension(entry[ENTRY_HEIGHT]);
  out << color_class(entry[ENTRY_COLOR_COUNT]);
  if (entry[ENTRY_RESERVED] != 0) {
    out << "Reserved NONZERO! ";
  }
  if (get_u16(&entry[ENTRY_PLANES]) > 1) {
    out << "Plane count incorrect! ";
  }
  const uint16_t bits = get_u16(&entry[ENTRY_BIT_COUNT]);
  out << static_cast<uint32_t>(bits) << (is_meaningful_bit_count(bits) ? "bpp" : "bpp???");
  // The length is shown as the signed 32-bit number it has always been shown as.
  out << " " << static_cast<int32_t>(get_u32(&entry[ENTRY_BYTES_IN_RES])) << " bytes";
}
