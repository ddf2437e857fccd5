// The DOS program's environment, which holds CMDLINE, TEMP and the like.
#include "hosts/dos/command_line.h"

#include "hosts/dos/dos_host.h"
#include "hosts/dos/int21.h"

namespace dos_host {

uint16_t environment_value(const char* name) {
  const uint16_t environment = environment_segment();
  uint16_t at = 0;
  while (far_byte(environment, at) != 0) {
    size_t matched = 0;
    while (name[matched] != '\0' && far_byte(environment, at + matched) == name[matched]) {
      ++matched;
    }
    if (name[matched] == '\0') {
      return static_cast<uint16_t>(at + matched);
    }
    while (far_byte(environment, at) != 0) {
      ++at;
    }
    ++at;
  }
  return 0;
}

}  // namespace dos_host
