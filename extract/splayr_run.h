// splayr's whole run: extracts every image of an icon file into its folder.
#ifndef ICONTOOLS_EXTRACT_SPLAYR_RUN_H_
#define ICONTOOLS_EXTRACT_SPLAYR_RUN_H_

#include <ostream>
#include <string>
#include <vector>

// Runs splayr with args (the command line without the program name), writing
// every message to out. Returns the exit status: 2 after the usage text, 0
// after everything else, failures included.
int splayr_run(const std::vector<std::string>& args, std::ostream& out);

#endif  // ICONTOOLS_EXTRACT_SPLAYR_RUN_H_
