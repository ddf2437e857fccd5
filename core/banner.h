// The banner every run of both programs starts with.
#ifndef ICONTOOLS_CORE_BANNER_H_
#define ICONTOOLS_CORE_BANNER_H_

#include "core/console.h"

// Writes the title, the by-line, the build date and an empty line.
void print_banner(Console& out, const char* title);

#endif  // ICONTOOLS_CORE_BANNER_H_
