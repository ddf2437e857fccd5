/* The DOS programs are .COM files: one 64 KiB segment for code, data and
   stack, loaded at offset 100h after the 256-byte PSP. The link fails when
   they do not fit. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)

STACK_SIZE = 8192;

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  }
  __stack_top = ALIGN(__bss_end, 16) + STACK_SIZE;
  __paragraphs_needed = (__stack_top + 15) / 16;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

ASSERT(SIZEOF(.init_array) == 0, "global constructors would never run: make the object constant")
ASSERT(__stack_top <= 0xFFF0, "code, data and stack do not fit in the 64 KiB of a .COM program")
