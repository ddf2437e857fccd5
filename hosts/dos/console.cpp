// The DOS host's standard output: handle 1, written as DOS takes it; lines
// end with CR LF.
#include "hosts/dos/dos_host.h"

namespace dos_host {

void DosHost::write_standard_output(const char* bytes, size_t size) {
  while (size > 0) {
    const int32_t put = dos_write(1, bytes, static_cast<uint16_t>(size > 0x4000 ? 0x4000 : size));
    if (put <= 0) {
      return;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
}

bool DosHost::standard_output_is_interactive() {
  return is_device(1);
}

}  // namespace dos_host
