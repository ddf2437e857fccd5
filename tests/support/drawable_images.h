// Images a real icon reader can draw, for tests that ask one: bitmaps (DIBs)
// of every bit depth an icon uses, and PNG streams, each with a pattern of
// colours and of transparent pixels that depends on a seed.
#ifndef ICONTOOLS_TESTS_SUPPORT_DRAWABLE_IMAGES_H_
#define ICONTOOLS_TESTS_SUPPORT_DRAWABLE_IMAGES_H_

#include <cstdint>

#include "tests/support/ico_builder.h"

// Returns a bitmap icon image of width x height (at most 256 each) and bits
// per pixel (1, 4, 8, 24 or 32): header, palette, colours and mask, with
// its directory entry as icon writers fill it in.
Image drawable_bitmap(int width, int height, int bits, uint32_t seed);

// Returns a PNG icon image of width x height, stored without compression,
// with its directory entry as gathr describes it: 8-bit RGBA where bits is
// 32, else a palette of 2^bits colours (1, 2, 4 or 8), the first one
// transparent.
Image drawable_png(int width, int height, uint32_t seed, int bits = 32);

#endif  // ICONTOOLS_TESTS_SUPPORT_DRAWABLE_IMAGES_H_
