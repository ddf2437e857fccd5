#include "extract/report_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/memory/memory_host.h"

namespace {

struct Fields {
  uint8_t width, height, color_count, reserved;
  uint16_t planes, bit_count;
  uint32_t length;
};

std::string described(const Fields& f) {
  ICONDIRENTRY entry{};
  entry[ENTRY_WIDTH] = f.width;
  entry[ENTRY_HEIGHT] = f.height;
  entry[ENTRY_COLOR_COUNT] = f.color_count;
  entry[ENTRY_RESERVED] = f.reserved;
  put_u16(&entry[ENTRY_PLANES], f.planes);
  put_u16(&entry[ENTRY_BIT_COUNT], f.bit_count);
  put_u32(&entry[ENTRY_BYTES_IN_RES], f.length);
  put_u32(&entry[ENTRY_IMAGE_OFFSET], 0xFFFFFFFF);  // never shown
  MemoryHost host;
  {
    // The inner block ends the console's life before the host's output is read, so that anything
    // it holds back until then is in the result.
    Console out(host);
    report_entry(entry, out);
  }
  return std::string(host.standard_output());
}

TEST(ReportEntry, DescribesEveryField) {
  // A width or height of 0 is shown as 256. Planes of 0 pass as 1 does, while 256 is reported
  // although its low byte is 0, so both bytes must count. The length is shown as a signed number:
  // 0x80000000 comes out as -2147483648.
  const struct {
    Fields fields;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 1, 32, 998}, "256x256 hicolor 32bpp 998 bytes"},
      {{16, 16, 16, 0, 1, 4, 296}, "16x16 16color 4bpp 296 bytes"},
      {{32, 48, 2, 0, 1, 1, 304}, "32x48 Monoch. 1bpp 304 bytes"},
      {{255, 1, 0, 0, 1, 8, 1}, "255x1 hicolor 8bpp 1 bytes"},
      {{24, 24, 0, 0, 1, 24, 10}, "24x24 hicolor 24bpp 10 bytes"},
      {{16, 16, 8, 0, 1, 32, 5}, "16x16 INVALID 32bpp 5 bytes"},
      {{16, 16, 255, 0, 1, 32, 5}, "16x16 INVALID 32bpp 5 bytes"},
      {{0, 0, 0, 7, 2, 32, 998},
       "256x256 hicolor Reserved NONZERO! Plane count incorrect! 32bpp 998 bytes"},
      {{16, 16, 0, 0, 0, 32, 5}, "16x16 hicolor 32bpp 5 bytes"},
      {{16, 16, 0, 0, 256, 32, 5}, "16x16 hicolor Plane count incorrect! 32bpp 5 bytes"},
      {{16, 16, 0, 0, 1, 0, 5}, "16x16 hicolor 0bpp??? 5 bytes"},
      {{16, 16, 0, 0, 1, 16, 5}, "16x16 hicolor 16bpp??? 5 bytes"},
      {{16, 16, 0, 0, 1, 300, 5}, "16x16 hicolor 300bpp??? 5 bytes"},
      {{16, 16, 0, 0, 1, 65535, 5}, "16x16 hicolor 65535bpp??? 5 bytes"},
      {{16, 16, 0, 0, 1, 32, 0}, "16x16 hicolor 32bpp 0 bytes"},
      {{16, 16, 0, 0, 1, 32, 0x80000000u}, "16x16 hicolor 32bpp -2147483648 bytes"},
      {{16, 16, 0, 0, 1, 32, 0xFFFFFFFFu}, "16x16 hicolor 32bpp -1 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(described(c.fields), c.text);
  }
}

}  // namespace
