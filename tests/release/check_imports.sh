#!/bin/sh
# Fails unless every program given names exactly one library, LIBRARY, in
# the lines of `objdump -p` that begin with FIELD: "DLL Name:" for a Windows
# program's imports (KERNEL32.DLL), "NEEDED" for a Linux program's
# (libc.so.6). Names are compared whatever their case.
# Usage: check_imports.sh OBJDUMP FIELD LIBRARY PROGRAM...
set -eu
objdump=$1 field=$2 library=$3
shift 3
status=0
wanted=$(echo "$library" | tr '[:lower:]' '[:upper:]')
for program in "$@"; do
  names=$("$objdump" -p "$program" | sed -n "s/^[[:space:]]*$field[[:space:]]*//p" | tr '[:lower:]' '[:upper:]')
  if [ "$names" = "$wanted" ]; then
    echo "$program needs $library alone"
  else
    echo "$program needs:" $names "(expected $library alone)"
    status=1
  fi
done
exit $status
