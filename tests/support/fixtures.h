// The images the end-to-end tests of both programs build their icons from:
// DIBs and PNG streams of several sizes, one of them larger than a copy block.
#ifndef ICONTOOLS_TESTS_SUPPORT_FIXTURES_H_
#define ICONTOOLS_TESTS_SUPPORT_FIXTURES_H_

#include "tests/support/ico_builder.h"
#include "tests/support/scratch.h"

inline const Image DIB16 = {16, 16, 16, 0, 1, 4, dib_data(296, 1)};
inline const Image PNG256 = {0, 0, 0, 0, 1, 32, png_stream(256, 256, 967)};
inline const Image DIB32 = {32, 32, 0, 0, 1, 32, dib_data(4264, 2)};
inline const Image PNG48 = {48, 48, 0, 0, 1, 32, png_stream(48, 48, 67)};

// The icon many tests extract and pack, of a DIB and a PNG, an older icon to
// be replaced by it, and what splayr and gathr report when all goes well.
inline const Bytes ICON = ico_file({DIB16, PNG256});
inline const Bytes OLD_ICON = ico_file({DIB32});
inline const char ICON_EXTRACTED[] =
    "This file contains 2 icons.\n"
    "Extracting 0 16x16 16color 4bpp 296 bytes DIB\n"
    "Extracting 1 256x256 hicolor 32bpp 1000 bytes PNG\n"
    "\nDone!\n";
inline const char ICON_PACKED[] =
    "2 files found.\n"
    "Icon directory built.\n"
    "Icon data sucessfully written.\n";

#endif  // ICONTOOLS_TESTS_SUPPORT_FIXTURES_H_
