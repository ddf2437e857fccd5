// The POSIX host's standard output: lines end with LF, and every write is
// made whole where the system takes it.
#include <errno.h>
#include <unistd.h>

#include "hosts/posix/posix_host.h"

namespace posix {

const char* PosixHost::line_end() const {
  return "\n";
}

void PosixHost::write_standard_output(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
}

bool PosixHost::standard_output_is_interactive() {
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace posix
