// The description of one directory entry on splayr's progress line.
#ifndef ICONTOOLS_EXTRACT_REPORT_ENTRY_H_
#define ICONTOOLS_EXTRACT_REPORT_ENTRY_H_

#include "core/console.h"
#include "core/ico.h"

// Writes what entry says, with no line end: size, colour class, warnings about
// fields that break the ICO rules, bit depth and byte count.
void report_entry(const ICONDIRENTRY& entry, Console& out);

#endif  // ICONTOOLS_EXTRACT_REPORT_ENTRY_H_
