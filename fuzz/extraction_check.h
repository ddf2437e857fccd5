// Runs splayr in-process on an icon file and checks what every run promises.
#ifndef ICONTOOLS_FUZZ_EXTRACTION_CHECK_H_
#define ICONTOOLS_FUZZ_EXTRACTION_CHECK_H_

#include "fuzz/fuzz_support.h"

// Writes input to host as in.ico and extracts it. Stops the fuzzer if the run
// wrote anything but members into the folder "in", wrote a member that is
// neither a PNG stream nor a one-image ICO file with offset 22, or did not end
// in exactly one known message. Returns whether the extraction succeeded.
bool extract_and_check(std::string_view input, MemoryHost& host);

#endif  // ICONTOOLS_FUZZ_EXTRACTION_CHECK_H_
