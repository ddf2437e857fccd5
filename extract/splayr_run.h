// splayr's whole run: extracts every image of an icon file into its folder.
#ifndef ICONTOOLS_EXTRACT_SPLAYR_RUN_H_
#define ICONTOOLS_EXTRACT_SPLAYR_RUN_H_

#include "core/console.h"
#include "core/host.h"

// Runs splayr with args on host, writing every message to out. Returns the
// exit status: 2 after the usage text, 0 after everything else, failures
// included.
int splayr_run(const Arguments& args, Host& host, Console& out);

#endif  // ICONTOOLS_EXTRACT_SPLAYR_RUN_H_
