/*
 * Makes splayr the program that a host's entry point runs.
 */
#include "core/program.h"
#include "extract/splayr_run.h"

int run_program(const Arguments& args, Host& host, Console& out) {
  return splayr_run(args, host, out);
}
