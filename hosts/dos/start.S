# Start code of the DOS programs, which are .COM files: DOS loads the image at
# offset 100h of one segment, right after the PSP, with CS = DS = ES = SS.
# It checks for a 386 (in code an 8086 runs), for enough memory, zeroes .bss,
# sets up the stack and calls dos_start, which never returns.
  .code16
  .section .text.start, "ax"
  .globl _start
_start:
  # Bits 12-15 of FLAGS: always set on an 8086 or 80186, always clear on a
  # 286 in real mode; a 386 can change them. Only 8086 instructions here,
  # and only short jumps.
  pushf
  pop %ax
  mov %ax, %cx
  and $0x0fff, %ax
  push %ax
  popf
  pushf
  pop %ax
  and $0xf000, %ax
  cmp $0xf000, %ax
  je .Lno_386
  mov %cx, %ax
  or $0xf000, %ax
  push %ax
  popf
  pushf
  pop %ax
  push %cx
  popf
  and $0xf000, %ax
  jnz .Lis_386
.Lno_386:
  mov $.Lneeds_386, %dx
  jmp .Lrefuse
.Lno_memory:
  mov $.Lneeds_memory, %dx
.Lrefuse:
  mov $0x09, %ah
  int $0x21
  mov $0x4c00, %ax
  int $0x21
.Lneeds_386:
  .ascii "This program needs a 386 or later.\r\n$"
.Lneeds_memory:
  .ascii "Not enough memory.\r\n$"

.Lis_386:
  cld
  # PSP:2 holds the first segment past the memory DOS gave the program.
  mov %cs, %ax
  mov 2, %bx
  sub %ax, %bx
  cmp $__paragraphs_needed, %bx
  jb .Lno_memory
  # DOS does not clear .bss.
  mov $__bss_start, %di
  mov $__bss_end, %cx
  sub %di, %cx
  xor %al, %al
  rep stosb
  # The compiled code uses 32-bit registers: the stack pointer's high half
  # must be zero.
  mov $__stack_top, %sp
  and $0xffff, %esp
  xor %ebp, %ebp
  calll dos_start
  # dos_start ends the program itself.
  hlt
