#!/bin/sh
# Runs the shipped 32-bit SPLAYR.EXE and GATHR.EXE through Wine on the real
# icons: each icon's folder must match what the Linux splayr writes, and its
# repacked file what the Linux gathr writes. Where this machine cannot run
# 32-bit code itself, Wine runs under qemu's user-mode emulation (slow: about
# a minute a program), registered for 32-bit programs if it is not already.
# Usage: smoke_win32.sh SPLAYR.EXE GATHR.EXE splayr gathr ICON...
set -eu
win_splayr=$(realpath "$1") win_gathr=$(realpath "$2")
splayr=$(realpath "$3") gathr=$(realpath "$4")
shift 4

if ! command -v wine >/dev/null; then
  echo "no wine"; exit 1
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && command -v qemu-i386 >/dev/null; then
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
    > /proc/sys/fs/binfmt_misc/register
fi

work=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX="$work/prefix"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1

status=0
for icon in "$@"; do
  name=$(basename "$icon" .ico)
  mkdir -p "$work/linux" "$work/windows"
  cp "$icon" "$work/linux/$name.ico"
  cp "$icon" "$work/windows/$name.ico"
  (cd "$work/linux" && "$splayr" "$name.ico" >splayr.out && rm "$name.ico" && "$gathr" "$name.ico" >gathr.out)
  (cd "$work/windows" && wine "$win_splayr" "$name.ico" >splayr.out && rm "$name.ico" &&
    wine "$win_gathr" "$name.ico" >gathr.out)
  for out in splayr.out gathr.out; do
    # The banners differ in their build times; the rest must not differ.
    tr -d '\r' <"$work/windows/$out" | tail -n +4 >"$work/windows/$out.body"
    tail -n +4 "$work/linux/$out" >"$work/linux/$out.body"
  done
  if diff -r -x '*.out' "$work/linux" "$work/windows" >/dev/null; then
    echo "$name: the 32-bit Windows programs wrote what the Linux programs wrote"
  else
    diff -r -x '*.out' "$work/linux" "$work/windows" | head -20
    echo "$name: the 32-bit Windows programs differ from the Linux programs"
    status=1
  fi
  rm -rf "$work/linux" "$work/windows"
done
exit $status
