// Calls of the DOS services (INT 21h) from a .COM program, where pointers
// are offsets in the program's one segment (DS = ES = SS), and what such a
// program reaches outside it: its segment, its environment, far bytes.
#ifndef ICONTOOLS_HOSTS_DOS_INT21_H_
#define ICONTOOLS_HOSTS_DOS_INT21_H_

#include <stdint.h>

// The registers a DOS call takes and gives back.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t di = 0;
};

// Calls INT 21h with r and leaves in r what DOS returned; returns whether
// the carry flag, DOS's sign of failure, was set. With preset_carry, carry is
// set first: a DOS that does not know a long-name call may return without
// touching it. (The flags leave through memory: all six registers are taken.)
inline bool dos(Registers& r, bool preset_carry = false) {
  uint16_t flags;
  if (preset_carry) {
    __asm__ volatile("stc\n\tint $0x21\n\tpushfw\n\tpopw %[flags]"
                     : [flags] "=m"(flags), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx),
                       "+S"(r.si), "+D"(r.di)
                     :
                     : "memory", "cc");
  } else {
    __asm__ volatile("int $0x21\n\tpushfw\n\tpopw %[flags]"
                     : [flags] "=m"(flags), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx),
                       "+S"(r.si), "+D"(r.di)
                     :
                     : "memory", "cc");
  }
  constexpr uint16_t FLAG_CARRY = 0x0001;
  return (flags & FLAG_CARRY) != 0;
}

// Calls a long-name service (AX = 71xxh); returns whether it failed.
inline bool dos_preset_carry(Registers& r) {
  return dos(r, true);
}

// Returns the offset of p in the program's segment, as DOS takes it.
inline uint16_t offset_of(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// Writes up to size bytes at bytes to handle (40h). Returns the count
// written, or -1 on failure.
inline int32_t dos_write(uint16_t handle, const void* bytes, uint16_t size) {
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = size;
  r.dx = offset_of(bytes);
  return dos(r) ? -1 : r.ax;
}

// Returns the program's segment (CS, which DS, ES and SS equal).
inline uint16_t code_segment() {
  uint16_t cs;
  __asm__("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// Returns the segment of the program's environment, as its PSP holds it.
inline uint16_t environment_segment() {
  return *reinterpret_cast<const volatile uint16_t*>(0x2C);
}

// Returns the byte at offset in segment, outside the program's own (through
// FS, which nothing else here uses).
inline uint8_t far_byte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                   : "=q"(value)
                   : "r"(segment), "r"(static_cast<uint32_t>(offset))
                   : "memory");
  return value;
}

// Stores value at offset in segment, outside the program's own (through FS).
inline void put_far_byte(uint16_t segment, uint16_t offset, uint8_t value) {
  __asm__ volatile("movw %w0, %%fs\n\tmovb %b1, %%fs:(%k2)"
                   :
                   : "r"(segment), "q"(value), "r"(static_cast<uint32_t>(offset))
                   : "memory");
}

// Ends the program with status (INT 21h, AH = 4Ch).
[[noreturn]] inline void exit_to_dos(int status) {
  __asm__ volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | (status & 0xFF))));
  __builtin_unreachable();
}

#endif  // ICONTOOLS_HOSTS_DOS_INT21_H_
