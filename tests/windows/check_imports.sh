#!/bin/sh
# Fails unless every program given imports KERNEL32.DLL and nothing else.
# Usage: check_imports.sh OBJDUMP PROGRAM...
set -eu
objdump=$1
shift
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]')
  if [ "$dlls" = "KERNEL32.DLL" ]; then
    echo "$program imports KERNEL32.DLL alone"
  else
    echo "$program imports:" $dlls "(expected KERNEL32.DLL alone)"
    status=1
  fi
done
exit $status
