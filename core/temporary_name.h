// A temporary file with a short name of the 8.3 kind, for the hosts that
// have no mkstemp of their own (Win32, DOS).
#ifndef ICONTOOLS_CORE_TEMPORARY_NAME_H_
#define ICONTOOLS_CORE_TEMPORARY_NAME_H_

#include <stdint.h>

#include "core/host.h"
#include "core/path.h"

// Creates a new file named GTxxxxxx.TMP (six hexadecimal digits drawn from
// seed) in folder, opened like Host::create_new and guarded where guarded
// is set, trying other names while one is taken. Returns it, with its name
// stored in name, or NO_FILE.
HostFile create_short_temporary(Host& host, HostFolder folder, PathBuffer* name, uint32_t seed,
                                bool guarded = true);

#endif  // ICONTOOLS_CORE_TEMPORARY_NAME_H_
