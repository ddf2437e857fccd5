#!/bin/sh
# Says how much room a DOS program leaves free between the end of its stack
# and the end of its 64 KiB segment, and fails when that is less than LEAST
# bytes (4 KiB unless given): the room the next fix will need.
# Usage: check_room.sh OBJDUMP PROGRAM.ELF [LEAST]
set -eu
objdump=$1 program=$2 least=${3:-4096}
top=$("$objdump" -t "$program" | awk '$NF == "__stack_top" { print $1 }')
if [ -z "$top" ]; then
  echo "$program: no __stack_top symbol"
  exit 1
fi
# The segment's end, as com.ld's guard has it.
free=$((0xFFF0 - 0x$top))
echo "$(basename "$program" .ELF): $free bytes free between the end of the stack and the end of the segment"
if [ "$free" -lt "$least" ]; then
  echo "$program: less than $least bytes free: make room before adding more"
  exit 1
fi
