/*
 * Forwards the program's run to gathr_run, returning its exit status unchanged.
 */
#include "core/program.h"
#include "pack/gathr_run.h"

int run_program(const Arguments& args, Host& host, Console& out) {
  return gathr_run(args, host, out);
}
