#!/bin/sh
# Exits 0 when this machine's kernel runs 32-bit x86 programs (which 32-bit
# Wine needs), 1 with the reason when it does not. It builds and runs the
# smallest such program: one that exits with status 0. Needs clang and lld.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/exit.c" <<'C'
void _start(void) { __asm__ volatile("movl $1, %eax; xorl %ebx, %ebx; int $0x80"); }
C
if ! clang -m32 -nostdlib -static -fuse-ld=lld -o "$work/exit" "$work/exit.c" 2>"$work/log"; then
  echo "cannot build a 32-bit program to try: $(head -1 "$work/log")"
  exit 1
fi
if ! "$work/exit" 2>"$work/log"; then
  echo "the kernel does not run 32-bit programs: $(head -1 "$work/log")"
  exit 1
fi
exit 0
