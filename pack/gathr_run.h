// gathr's whole run: packs an icon folder into one icon file.
#ifndef ICONTOOLS_PACK_GATHR_RUN_H_
#define ICONTOOLS_PACK_GATHR_RUN_H_

#include <ostream>
#include <string>
#include <vector>

// Runs gathr with args (the command line without the program name), writing
// every message to out. Returns the exit status: 2 after the usage text, 0
// after everything else, failures included.
int gathr_run(const std::vector<std::string>& args, std::ostream& out);

#endif  // ICONTOOLS_PACK_GATHR_RUN_H_
