// The banner every run of both programs starts with.
#ifndef ICONTOOLS_COMMON_BANNER_H_
#define ICONTOOLS_COMMON_BANNER_H_

#include "common/console.h"

// Writes the title, the by-line, the build date and an empty line.
void print_banner(Console& out, const char* title);

#endif  // ICONTOOLS_COMMON_BANNER_H_
