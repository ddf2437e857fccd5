// gathr's whole run: packs an icon folder into one icon file.
#ifndef ICONTOOLS_PACK_GATHR_RUN_H_
#define ICONTOOLS_PACK_GATHR_RUN_H_

#include "core/console.h"
#include "core/host.h"

// Runs gathr with args on host, writing every message to out. Returns the
// exit status: 2 after the usage text, 0 after everything else, failures
// included.
int gathr_run(const Arguments& args, Host& host, Console& out);

#endif  // ICONTOOLS_PACK_GATHR_RUN_H_
