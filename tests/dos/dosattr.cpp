// DOSATTR [+HS] NAME: gives the file NAME the hidden and system attributes
// and clears its archive attribute, as a backup does (with +HS), or prints
// its attributes as letters, "==ATTRIB RHSA==" with '-' for each one it
// lacks. The long-name call (7143h) where DOS has it,
// else 4300h/4301h. DOSBox-X's own ATTRIB command crashes it now and then.
#include <stddef.h>
#include <stdint.h>

#include "hosts/dos/int21.h"

namespace {

// Gets (set false) or sets the attributes of path; returns whether DOS did.
bool attributes(const char* path, bool set, uint16_t* value) {
  Registers r;
  r.ax = 0x7143;
  r.bx = set ? 1 : 0;
  r.cx = *value;
  r.dx = offset_of(path);
  bool failed = dos_preset_carry(r);
  if (failed && r.ax == 0x7100) {
    r.ax = set ? 0x4301 : 0x4300;
    r.cx = *value;
    r.dx = offset_of(path);
    failed = dos(r);
  }
  *value = r.cx;
  return !failed;
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  const volatile uint8_t* psp = reinterpret_cast<const volatile uint8_t*>(0);
  static char words[2][128];
  size_t count = 0;
  size_t at = 0;
  const size_t length = psp[0x80] > 126 ? 126 : psp[0x80];
  while (count < 2) {
    while (at < length && psp[0x81 + at] == ' ') {
      ++at;
    }
    if (at == length || psp[0x81 + at] == '\r') {
      break;
    }
    size_t used = 0;
    while (at < length && psp[0x81 + at] != ' ' && psp[0x81 + at] != '\r') {
      words[count][used++] = static_cast<char>(psp[0x81 + at++]);
    }
    words[count++][used] = '\0';
  }
  const bool set = count == 2 && words[0][0] == '+';
  if (count != (set ? 2 : 1)) {
    static const char usage[] = "usage: DOSATTR [+HS] NAME\r\n";
    dos_write(1, usage, sizeof usage - 1);
    exit_to_dos(2);
  }
  const char* path = words[count - 1];
  uint16_t value = 0;
  if (!attributes(path, false, &value)) {
    exit_to_dos(1);
  }
  if (set) {
    value = static_cast<uint16_t>((value & 0x07) | 0x06);
    exit_to_dos(attributes(path, true, &value) ? 0 : 1);
  }
  char text[] = "==ATTRIB ----==\r\n";
  const char letters[] = "RHSA";
  const uint16_t bits[] = {0x01, 0x02, 0x04, 0x20};
  for (int i = 0; i < 4; ++i) {
    if ((value & bits[i]) != 0) {
      text[9 + i] = letters[i];
    }
  }
  dos_write(1, text, sizeof text - 1);
  exit_to_dos(0);
}

extern "C" [[noreturn]] void abort() {
  exit_to_dos(255);
}
