// RUNDOS OUT ERR STATUS [/Bn | /Dn | /En | /Ln] PROGRAM [ARGUMENTS]: runs PROGRAM under DOS
// with its standard output in the file OUT and its standard error in ERR, and
// writes its exit status to the file STATUS as decimal text. DOSBox's shell
// can neither redirect standard error nor report an exit status exactly; the
// end-to-end tests read these files instead.
//
// With /Bn, Ctrl+C is pressed during the program's n-th write (INT 21h,
// AH = 40h), as DOS with BREAK ON finds it there: INT 23h is called, and the
// program goes on if the handler returns with IRET, and is ended if it
// returns with a far return and the carry set. Until the program sets its
// own, the handler is one that ends it, as COMMAND.COM's does. DOSBox gives
// no way to press a key into a running program.
//
// With /Dn, Ctrl+C is pressed at the n-th write as with /Bn, and again at
// the next INT 21h call, whichever it is: a second press still in the
// keyboard buffer, found by the first DOS call the handler makes.
//
// With /En, the program's n-th write meets a critical error instead (a
// write-protected disk, as DOS reports one through INT 24h): the handler's
// answer decides, Fail making the write return error 83 with the carry set,
// Abort ending the program as DOS ends it, Ignore and Retry letting the
// write go on. Until the program sets its own, the handler answers Abort,
// as COMMAND.COM's does when the user presses A.
//
// With /Ln, the critical error is met at the program's n-th look at a
// file's attributes instead (4300h, or 7143h asking for them), as a disk
// that cannot be read reports it.
#include <stddef.h>
#include <stdint.h>

#include "hosts/dos/int21.h"

namespace {

// Creates path; returns its handle, or exits with status 1.
uint16_t create(const char* path) {
  Registers r;
  r.ax = 0x3C00;
  r.dx = offset_of(path);
  if (dos(r)) {
    exit_to_dos(1);
  }
  return r.ax;
}

// Makes handle `to` another name of handle `from`.
void redirect(uint16_t from, uint16_t to) {
  Registers r;
  r.ax = 0x4600;
  r.bx = from;
  r.cx = to;
  if (dos(r)) {
    exit_to_dos(1);
  }
}

// What EXEC (4B00h) takes: the environment (0: a copy of ours), the command
// tail and two FCBs, each as offset and segment.
struct __attribute__((packed)) ExecBlock {
  uint16_t environment;
  uint16_t tail_offset, tail_segment;
  uint16_t fcb1_offset, fcb1_segment;
  uint16_t fcb2_offset, fcb2_segment;
};

// DOS may return from EXEC with every register but CS:IP changed: the stack
// is found again through these, reached through CS.
__asm__(
    ".pushsection .data\n"
    "saved_sp: .word 0\n"
    "saved_ss: .word 0\n"
    ".popsection\n");

// Runs program with block; returns whether EXEC failed.
bool exec(const char* program, ExecBlock* block) {
  uint16_t flags;
  uint16_t ax = 0x4B00;
  uint16_t bx = offset_of(block);
  __asm__ volatile(
      "pushl %%ebp\n\t"
      "movw %%sp, %%cs:saved_sp\n\t"
      "movw %%ss, %%cs:saved_ss\n\t"
      "int $0x21\n\t"
      "cli\n\t"
      "movw %%cs:saved_ss, %%ss\n\t"
      "movw %%cs:saved_sp, %%sp\n\t"
      "sti\n\t"
      "andl $0xffff, %%esp\n\t"
      "pushfw\n\t"
      "popw %%bx\n\t"
      "pushw %%cs\n\t"
      "popw %%ds\n\t"
      "pushw %%cs\n\t"
      "popw %%es\n\t"
      "cld\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx)
      : "d"(offset_of(program))
      : "ecx", "esi", "edi", "memory", "cc");
  flags = bx;
  return (flags & 1) != 0;
}

// The INT 21h hook that presses Ctrl+C, and the handler that ends the
// program. Their data live in this segment, reached through CS.
__asm__(
    ".pushsection .text.hook21, \"ax\"\n"
    "break_countdown: .word 0\n"
    "critical_countdown: .word 0\n"
    "look_countdown: .word 0\n"
    "press_twice: .byte 0\n"
    "second_press_due: .byte 0\n"
    "old21: .long 0\n"
    "hook21:\n"
    "  cmpb $0, %cs:second_press_due\n"
    "  je 0f\n"
    "  movb $0, %cs:second_press_due\n"
    "  jmp 5f\n"
    "0:\n"
    // A look at a file's attributes (4300h, or 7143h with BL 0).
    "  cmpw $0x4300, %ax\n"
    "  je 6f\n"
    "  cmpw $0x7143, %ax\n"
    "  jne 7f\n"
    "  testb %bl, %bl\n"
    "  jnz 7f\n"
    "6:\n"
    "  cmpw $0, %cs:look_countdown\n"
    "  je 1f\n"
    "  decw %cs:look_countdown\n"
    "  jnz 1f\n"
    "  jmp 8f\n"
    "7:\n"
    "  cmpb $0x40, %ah\n"
    "  jne 1f\n"
    "  cmpw $0, %cs:critical_countdown\n"
    "  je 3f\n"
    "  decw %cs:critical_countdown\n"
    "  jnz 3f\n"
    // A critical error: writing (AH bit 0), drive A, a write-protected
    // disk (DI 0).
    "8:\n"
    "  pushw %ax\n"
    "  pushw %di\n"
    "  movw $0x0100, %ax\n"
    "  xorw %di, %di\n"
    "  int $0x24\n"
    "  popw %di\n"
    "  cmpb $3, %al\n"
    "  je 4f\n"
    "  cmpb $2, %al\n"
    "  popw %ax\n"
    "  jne 1f\n"
    "  movw $0x4c00, %ax\n"
    "  jmp 1f\n"
    // Fail: error 83 with the carry set in the flags IRET restores.
    "4:\n"
    "  popw %ax\n"
    "  pushw %bp\n"
    "  movw %sp, %bp\n"
    "  orw $1, 6(%bp)\n"
    "  popw %bp\n"
    "  movw $0x53, %ax\n"
    "  iretw\n"
    "3:\n"
    "  cmpw $0, %cs:break_countdown\n"
    "  je 1f\n"
    "  decw %cs:break_countdown\n"
    "  jnz 1f\n"
    "  cmpb $0, %cs:press_twice\n"
    "  je 5f\n"
    "  movb $1, %cs:second_press_due\n"
    // The press: INT 23h called with the stack kept in BP, which tells a far
    // return (the flags left on the stack) from an IRET.
    "5:\n"
    "  pushw %bp\n"
    "  movw %sp, %bp\n"
    "  stc\n"
    "  int $0x23\n"
    "  jnc 2f\n"
    "  cmpw %bp, %sp\n"
    "  je 2f\n"
    "  movw %bp, %sp\n"
    "  popw %bp\n"
    "  movw $0x4c00, %ax\n"
    "  jmp 1f\n"
    "2:\n"
    "  movw %bp, %sp\n"
    "  popw %bp\n"
    "1:\n"
    "  ljmpw *%cs:old21\n"
    "ending_break:\n"
    "  stc\n"
    "  lretw\n"
    "aborting_critical:\n"
    "  movb $2, %al\n"
    "  iretw\n"
    ".popsection\n");
extern "C" char hook21[];
extern "C" char ending_break[];
extern "C" char aborting_critical[];
extern "C" uint16_t break_countdown;
extern "C" uint16_t critical_countdown;
extern "C" uint16_t look_countdown;
extern "C" uint8_t press_twice;
extern "C" volatile uint8_t second_press_due;
extern "C" uint16_t old21[2];

// Sets interrupt number's vector to handler, in this segment.
void set_vector(uint8_t number, const void* handler) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x2500 | number);
  r.dx = offset_of(handler);
  dos(r);
}

char words[128];
char tail[130];

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  // The command tail: the first four words are ours (five with an option), the
  // rest the program's.
  const volatile uint8_t* psp = reinterpret_cast<const volatile uint8_t*>(0);
  const size_t length = psp[0x80] > 126 ? 126 : psp[0x80];
  const char* word[4];
  size_t at = 0;
  size_t used = 0;
  for (int n = 0; n < 4; ++n) {
    while (at < length && psp[0x81 + at] == ' ') {
      ++at;
    }
    if (at == length) {
      exit_to_dos(1);
    }
    word[n] = words + used;
    while (at < length && psp[0x81 + at] != ' ' && psp[0x81 + at] != '\r') {
      words[used++] = static_cast<char>(psp[0x81 + at++]);
    }
    words[used++] = '\0';
    const char option = n == 3 && word[3][0] == '/' ? word[3][1] : '\0';
    if (option == 'B' || option == 'D' || option == 'E' || option == 'L') {
      uint16_t& countdown = option == 'E'   ? critical_countdown
                            : option == 'L' ? look_countdown
                                            : break_countdown;
      press_twice = option == 'D' ? 1 : 0;
      for (const char* digit = word[3] + 2; *digit >= '0' && *digit <= '9'; ++digit) {
        countdown = static_cast<uint16_t>(countdown * 10 + (*digit - '0'));
      }
      n = 2;  // the program's name comes next
    }
  }
  // The program's tail keeps the space before its first argument.
  size_t size = 0;
  while (at < length && psp[0x81 + at] != '\r') {
    tail[1 + size++] = static_cast<char>(psp[0x81 + at++]);
  }
  tail[0] = static_cast<char>(size);
  tail[1 + size] = '\r';

  // Give back the memory past this program, so that EXEC has room.
  extern const char __paragraphs_needed[];
  Registers shrink;
  shrink.ax = 0x4A00;
  shrink.bx = offset_of(__paragraphs_needed);
  if (dos(shrink)) {  // ES is this program's segment, as DOS set it
    exit_to_dos(1);
  }

  const uint16_t out = create(word[0]);
  const uint16_t err = create(word[1]);
  redirect(out, 1);
  redirect(err, 2);

  const uint16_t segment = code_segment();
  if (break_countdown != 0 || critical_countdown != 0 || look_countdown != 0) {
    Registers r;
    r.ax = 0x3521;  // the vector of INT 21h, in ES:BX
    dos(r);
    __asm__ volatile("movw %%es, %0" : "=r"(old21[1]));
    __asm__ volatile("pushw %%cs\n\tpopw %%es" ::: "memory");
    old21[0] = r.bx;
    set_vector(0x23, ending_break);
    set_vector(0x24, aborting_critical);
    set_vector(0x21, hook21);
  }
  ExecBlock block = {0, offset_of(tail), segment, 0x5C, segment, 0x6C, segment};
  uint16_t status = 0xFFFF;
  const bool failed = exec(word[3], &block);
  // A second press the program ended before finding is not ours.
  second_press_due = 0;
  if (old21[1] != 0) {
    // INT 21h as it was: through the hook, since it is still set.
    Registers r;
    r.ax = 0x2521;
    r.dx = old21[0];
    __asm__ volatile(
        "pushw %%ds\n\t"
        "movw %1, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        : "+a"(r.ax)
        : "r"(old21[1]), "d"(r.dx)
        : "memory");
  }
  if (!failed) {
    Registers r;
    r.ax = 0x4D00;  // the program's exit status, and how it ended
    dos(r);
    status = r.ax;
  }
  // Plain decimal: the exit status when the program ended normally, more
  // than 255 when it did not (or could not start).
  char text[8];
  size_t n = sizeof text;
  uint16_t value = (status >> 8) == 0 ? (status & 0xFF) : 256 + (status & 0xFF);
  if (status == 0xFFFF) {
    value = 999;
  }
  do {
    text[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  dos_write(create(word[2]), text + n, static_cast<uint16_t>(sizeof text - n));
  exit_to_dos(0);
}

extern "C" [[noreturn]] void abort() {
  exit_to_dos(255);
}
