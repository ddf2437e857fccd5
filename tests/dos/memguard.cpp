// MEMGUARD F | MEMGUARD C: catches a DOS program that writes outside its
// 64 KiB segment. F fills the memory DOS gave MEMGUARD, from 64 KiB past
// its own segment to the end, with a pattern; C, run after the program,
// counts the bytes of that pattern that changed and prints
// "==CHANGED n==". A .COM program run between the two is loaded where
// MEMGUARD was (DOS gives each the same free block, with the same
// environment), so whatever it wrote past its segment shows. C prints
// "==CHANGED moved==" where it was not loaded where F was.
#include <stddef.h>
#include <stdint.h>

#include "hosts/dos/int21.h"

namespace {

// The paragraph MEMGUARD F leaves its segment in, in front of the pattern.
constexpr uint16_t MARK = 0x4D47;  // "GM"

// The pattern's byte at offset of paragraph.
uint8_t pattern(uint16_t paragraph, uint16_t offset) {
  return static_cast<uint8_t>((paragraph * 7 + offset * 13) ^ 0xA5);
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  const volatile uint8_t* psp = reinterpret_cast<const volatile uint8_t*>(0);
  char mode = 0;
  for (size_t i = 0; i < psp[0x80]; ++i) {
    if (psp[0x81 + i] != ' ') {
      mode = static_cast<char>(psp[0x81 + i] | 0x20);
      break;
    }
  }
  const uint16_t segment = code_segment();
  const uint16_t end = *reinterpret_cast<const volatile uint16_t*>(2);  // past DOS's gift
  const uint16_t mark = static_cast<uint16_t>(segment + 0x1000);
  if (mode == 'f') {
    put_far_byte(mark, 0, MARK & 0xFF);
    put_far_byte(mark, 1, MARK >> 8);
    put_far_byte(mark, 2, static_cast<uint8_t>(segment));
    put_far_byte(mark, 3, static_cast<uint8_t>(segment >> 8));
    for (uint16_t p = mark + 1; p < end; ++p) {
      for (uint16_t i = 0; i < 16; ++i) {
        put_far_byte(p, i, pattern(p, i));
      }
    }
    exit_to_dos(0);
  }
  if (mode != 'c') {
    static const char usage[] = "usage: MEMGUARD F|C\r\n";
    dos_write(1, usage, sizeof usage - 1);
    exit_to_dos(2);
  }
  if (far_byte(mark, 0) != (MARK & 0xFF) || far_byte(mark, 1) != (MARK >> 8) ||
      far_byte(mark, 2) != static_cast<uint8_t>(segment) ||
      far_byte(mark, 3) != static_cast<uint8_t>(segment >> 8)) {
    static const char moved[] = "==CHANGED moved==\r\n";
    dos_write(1, moved, sizeof moved - 1);
    exit_to_dos(1);
  }
  uint32_t changed = 0;
  for (uint16_t p = mark + 1; p < end; ++p) {
    for (uint16_t i = 0; i < 16; ++i) {
      changed += far_byte(p, i) != pattern(p, i) ? 1 : 0;
    }
  }
  char text[] = "==CHANGED 0000000000==\r\n";
  char* digit = text + 19;
  for (int n = 0; n < 10; ++n) {
    *digit-- = static_cast<char>('0' + changed % 10);
    changed /= 10;
  }
  dos_write(1, text, sizeof text - 1);
  exit_to_dos(0);
}

extern "C" [[noreturn]] void abort() {
  exit_to_dos(255);
}
