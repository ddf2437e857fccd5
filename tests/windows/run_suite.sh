#!/bin/sh
# Runs the end-to-end tests against the Windows builds of splayr and gathr
# through Wine, in Wine prefixes of their own that are removed afterwards.
# The shipped 32-bit programs are tested where this machine runs them (a
# kernel that runs 32-bit code, and Wine's 32-bit loader); elsewhere the
# 64-bit build of the same source stands in, and the script says so.
# RENDER.EXE, the system's own icon loader drawing an icon, and FILEINFO.EXE,
# which tells a file's attributes and short name, run through 64-bit Wine
# everywhere.
# Usage: run_suite.sh E2E_TESTS WINE64 SPLAYR32.EXE GATHR32.EXE SPLAYR64.EXE GATHR64.EXE RENDER.EXE FILEINFO.EXE
set -eu
tests=$(realpath "$1") wine64=$(realpath "$2")
splayr32=$(realpath "$3") gathr32=$(realpath "$4")
splayr64=$(realpath "$5") gathr64=$(realpath "$6")
render=$(realpath "$7") file_info=$(realpath "$8")

work=$(mktemp -d)
chmod 755 "$work"
# The programs run from here, where nobody reaches them too (a build in a
# home folder of mode 700 may be out of its reach).
mkdir "$work/32" "$work/64"
cp "$splayr32" "$gathr32" "$work/32/"
cp "$splayr64" "$gathr64" "$work/64/"
chmod -R a+rX "$work/32" "$work/64"
splayr32=$work/32/$(basename "$splayr32") gathr32=$work/32/$(basename "$gathr32")
splayr64=$work/64/$(basename "$splayr64") gathr64=$work/64/$(basename "$gathr64")
wineserver=$(dirname "$wine64")/wineserver
as_nobody() {
  HOME="$work/home-nobody" WINEPREFIX="$work/prefix-nobody" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}
# Wine's servers outlive the programs; nothing may keep this script's output
# open (or whoever reads it waits forever), so they are started with their
# output elsewhere and stopped, each by its own user, at the end.
cleanup() {
  WINEPREFIX="$work/prefix" "$wineserver" -k >/dev/null 2>&1 || true
  if [ -d "$work/prefix-nobody" ]; then
    as_nobody "$wineserver" -k >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export WINEDEBUG=-all
# Wine names Linux files in the locale's character set: the suite's names
# outside any one code page need UTF-8 (a login shell may set no locale).
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  if [ "$(LC_ALL=C.UTF-8 locale charmap 2>/dev/null)" = UTF-8 ]; then
    export LC_ALL=C.UTF-8
    echo "The suite runs in the locale C.UTF-8, which holds every name it uses."
  else
    echo "No UTF-8 locale here: the tests of names outside one code page skip."
    export ICONTOOLS_WINE_NAMES=ascii
  fi
fi
# The first start creates a prefix; do it once, quietly, before any test. A
# server kept running spares every test run Wine's start-up.
mkdir "$work/prefix"
WINEPREFIX="$work/prefix" "$wineserver" -p >/dev/null 2>&1
WINEPREFIX="$work/prefix" "$wine64" wineboot -i >/dev/null 2>&1

# Runs the command given, SPLAYR.EXE without arguments through Wine, and
# succeeds when it prints its usage and exits with status 2, as it must.
# Leaves its output in $work/check.out and its status in $status.
splayr_answers() {
  status=0
  "$@" >"$work/check.out" 2>&1 || status=$?
  [ "$status" = 2 ] && grep -q "SPLAYR infile.ico" "$work/check.out"
}

# Which programs: the 32-bit ones if this machine runs them.
launcher=$wine64 splayr=$splayr64 gathr=$gathr64
reason=""
if ! command -v wine >/dev/null; then
  reason="no Wine launcher for 32-bit programs here (Debian packages wine and wine32:i386)"
elif splayr_answers env WINEPREFIX="$work/prefix" timeout 300 wine "$splayr32"; then
  launcher=$(command -v wine) splayr=$splayr32 gathr=$gathr32
else
  reason="32-bit Wine did not run SPLAYR.EXE (status $status: $(head -1 "$work/check.out" | tr -d '\r'))"
fi
if [ -n "$reason" ]; then
  echo "The 32-bit programs are not run here: $reason. The suite runs against the 64-bit build of the same source."
else
  echo "The suite runs against the shipped 32-bit programs."
fi

# Boots a prefix for the tests (the command given runs a program in it as
# its user: wine, or as_nobody wine) and checks it is ready: SPLAYR.EXE run
# there prints its usage and ends with status 2. A prefix whose Wine session
# is not up would have some test start it, with Wine's services taking over
# that test's output; so a boot that did not take is done once more, and a
# second failure stops the suite with Wine's own words.
boot_prefix() {
  for attempt in 1 2; do
    "$@" "$wineserver" -p >/dev/null 2>&1 || true  # already running is fine
    "$@" "$launcher" wineboot -i >"$work/boot.out" 2>&1 || true
    if splayr_answers "$@" "$launcher" "$splayr"; then
      # The server keeps the registry until it ends: ended once and started
      # again, it leaves it in the prefix, where a test that needs a server
      # of its own (one that sees a disk it mounts) takes a copy.
      "$@" "$wineserver" -k >/dev/null 2>&1 || true
      "$@" "$wineserver" -p >/dev/null 2>&1 || true
      return 0
    fi
    "$@" "$wineserver" -k >/dev/null 2>&1 || true
  done
  echo "The Wine prefix could not be made ready (SPLAYR.EXE ended with status $status):"
  head -5 "$work/check.out" "$work/boot.out"
  exit 1
}
as_root() { WINEPREFIX="$work/prefix" "$@"; }
boot_prefix as_root

if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # Root ignores read-only files; the permission cases run as nobody, whose
  # prefix and home must be its own.
  mkdir "$work/prefix-nobody" "$work/home-nobody"
  chown nobody:nogroup "$work/prefix-nobody" "$work/home-nobody"
  boot_prefix as_nobody
  export ICONTOOLS_UNPRIVILEGED_WINEPREFIX="$work/prefix-nobody"
  export ICONTOOLS_UNPRIVILEGED_HOME="$work/home-nobody"
elif [ "$(id -u)" != 0 ]; then
  export ICONTOOLS_UNPRIVILEGED_WINEPREFIX="$work/prefix" ICONTOOLS_UNPRIVILEGED_HOME="$HOME"
fi

export WINEPREFIX="$work/prefix"
export ICONTOOLS_PLATFORM=windows ICONTOOLS_LAUNCHER="$launcher"
export ICONTOOLS_SPLAYR="$splayr" ICONTOOLS_GATHR="$gathr"
export ICONTOOLS_RENDERER="$wine64 $render" ICONTOOLS_FILE_INFO="$wine64 $file_info"
"$tests"
