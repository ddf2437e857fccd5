// The POSIX program's start: the standard descriptors filled, the ending
// signals' handler installed, then the run, with the command line as the
// system gives it (the options are the system's own commands' --help and
// --version).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/console.h"
#include "core/program.h"
#include "hosts/posix/guard.h"
#include "hosts/posix/posix_host.h"

namespace posix {

const char* PosixHost::help_option() const {
  return "--help";
}

const char* PosixHost::version_option() const {
  return "--version";
}

}  // namespace posix

namespace {

// Opens /dev/null on any of standard input, output and error that is closed,
// so that no file the run opens takes their place.
// Where there is no /dev/null (a container with nothing in it but the
// program), the root folder, opened for neither reading nor writing, stands
// in: what is written to it fails, as to a closed descriptor.
void fill_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened < 0) {
        opened = ::open("/", O_PATH);
      }
      if (opened != fd) {
        // Nothing can stand in, or fd was taken meanwhile: nothing safe is
        // left to do.
        _exit(EXIT_FAILURE);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_standard_descriptors();
  posix::handle_signals();
  posix::PosixHost host;
  Console out(host);
  const Arguments args = {argc - 1, argv + 1};
  const int status = run_program(args, host, out);
  out.flush();
  return status;
}
