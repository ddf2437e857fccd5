#!/bin/sh
# Checks that the DOS build's guards fail when they must: the instruction
# check on code for a CPU after the 386 (cmov) and on x87 code, the link
# of a program that does not fit in the 64 KiB of a .COM, and the room check
# on a program that fits with less than 4 KiB to spare.
# Usage: build_checks.sh CLANG++ OBJDUMP SOURCE_DIR
set -eu
cxx=$1 objdump=$2 source=$3
dos=$source/hosts/dos
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags="-m16 -Os -ffreestanding -fno-pic -nostdlibinc -fno-asynchronous-unwind-tables"
status=0

# Returns through the status whether check_instructions.sh refuses the code
# of source, built for cpu, naming an instruction that starts with what.
refused() {
  cpu=$1 what=$2 source=$3
  printf '%s\n' "$source" > "$work/code.cpp"
  "$cxx" $flags -march="$cpu" -c "$work/code.cpp" -o "$work/code.o"
  ! sh "$dos/check_instructions.sh" "$objdump" "$work/code.o" >"$work/log" 2>&1 &&
    grep -q "not a 386 instruction: $what" "$work/log"
}
smallest='extern "C" int smallest(int a, int b) { return a < b ? a : b; }'
half='extern "C" double half(double x) { return x / 2; }'
if ! refused pentiumpro cmov "$smallest"; then
  echo "the instruction check let cmov through:"; cat "$work/log"; status=1
fi
if ! refused i386 f "$half"; then
  echo "the instruction check let x87 code through:"; cat "$work/log"; status=1
fi
if refused i386 "" "$smallest"; then
  echo "the instruction check refused 386 code:"; cat "$work/log"; status=1
fi

cat > "$work/big.cpp" <<'CPP'
char room[60000];
extern "C" void dos_start() { room[0] = 1; }
CPP
cat > "$work/fits.cpp" <<'CPP'
char room[30000];
extern "C" void dos_start() { room[0] = 1; }
CPP
"$cxx" $flags -march=i386 -c "$dos/start.S" -o "$work/start.o"
# Returns through the status whether the program $work/NAME.cpp links as a
# .COM; the linker's words go to $work/NAME.log.
links() {
  "$cxx" $flags -march=i386 -c "$work/$1.cpp" -o "$work/$1.o"
  "$cxx" -m16 -nostdlib -static -fuse-ld=lld -T "$dos/com.ld" "$work/start.o" "$work/$1.o" \
    -o "$work/$1.elf" >"$work/$1.log" 2>&1
}
if links big || ! grep -q "do not fit in the 64 KiB" "$work/big.log"; then
  echo "a program too large for a .COM linked:"; cat "$work/big.log"; status=1
fi
if ! links fits; then
  echo "a program that fits did not link:"; cat "$work/fits.log"; status=1
fi
if ! sh "$dos/check_room.sh" "$objdump" "$work/fits.elf" >"$work/room.log" 2>&1; then
  echo "the room check refused a program with room to spare:"; cat "$work/room.log"; status=1
fi
cat > "$work/tight.cpp" <<'CPP'
char room[54000];
extern "C" void dos_start() { room[0] = 1; }
CPP
if ! links tight; then
  echo "a program that fits did not link:"; cat "$work/tight.log"; status=1
elif sh "$dos/check_room.sh" "$objdump" "$work/tight.elf" >"$work/room.log" 2>&1 ||
  ! grep -q "bytes free" "$work/room.log"; then
  echo "the room check let a program with less than 4 KiB free through:"; cat "$work/room.log"
  status=1
fi
[ $status = 0 ] && echo "the DOS build refuses later CPUs' and x87 instructions, programs too large and programs with too little room"
exit $status
