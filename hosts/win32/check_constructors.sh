#!/bin/sh
# Fails when the program holds a constructor of a global: with no C runtime,
# nothing runs them, and the global would silently stay zero. The compilers
# name each such constructor _GLOBAL__sub_I_...
# Usage: check_constructors.sh NM PROGRAM
set -eu
if "$1" "$2" | grep -q '_GLOBAL__sub_I_'; then
  echo "$2 has constructors of globals, which nothing runs:"
  "$1" "$2" | grep '_GLOBAL__sub_I_'
  exit 1
fi
