#!/bin/sh
# Fails unless every Linux program given needs the C library and nothing
# else: no C++ library, whichever compiler built it.
# Usage: check_libraries.sh OBJDUMP PROGRAM...
set -eu
objdump=$1
shift
status=0
for program in "$@"; do
  needed=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*NEEDED[[:space:]]*//p')
  if [ "$needed" = "libc.so.6" ]; then
    echo "$program needs libc.so.6 alone"
  else
    echo "$program needs:" $needed "(expected libc.so.6 alone)"
    status=1
  fi
done
exit $status
