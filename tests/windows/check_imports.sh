#!/bin/sh
# Fails unless every program given imports nothing but the system's own DLLs.
# Usage: check_imports.sh OBJDUMP PROGRAM...
set -eu
objdump=$1
shift
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$dlls" ] || { echo "$program: no imports found"; status=1; }
  for dll in $dlls; do
    case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
      kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll) echo "$program imports $dll" ;;
      *) echo "$program imports $dll, which is not part of Windows"; status=1 ;;
    esac
  done
done
exit $status
