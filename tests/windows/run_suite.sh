#!/bin/sh
# Runs the end-to-end tests against the Windows builds of splayr and gathr
# through Wine, in Wine prefixes of their own that are removed afterwards.
# Usage: run_suite.sh E2E_TESTS WINE SPLAYR.EXE GATHR.EXE
set -eu
tests=$(realpath "$1") wine=$(realpath "$2") splayr=$(realpath "$3") gathr=$(realpath "$4")

work=$(mktemp -d)
chmod 755 "$work"
wineserver=$(dirname "$wine")/wineserver
as_nobody() {
  HOME="$work" WINEPREFIX="$work/prefix-nobody" setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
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
# The first start creates a prefix; do it once, quietly, before any test. A
# server kept running spares every test run Wine's start-up.
mkdir "$work/prefix"
WINEPREFIX="$work/prefix" "$wineserver" -p >/dev/null 2>&1
WINEPREFIX="$work/prefix" "$wine" wineboot -i >/dev/null 2>&1
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # Root ignores read-only files; the permission cases run as nobody, whose
  # prefix must be its own.
  mkdir "$work/prefix-nobody"
  chown nobody:nogroup "$work/prefix-nobody"
  as_nobody "$wineserver" -p >/dev/null 2>&1
  as_nobody "$wine" wineboot -i >/dev/null 2>&1
  export ICONTOOLS_UNPRIVILEGED_WINEPREFIX="$work/prefix-nobody"
elif [ "$(id -u)" != 0 ]; then
  export ICONTOOLS_UNPRIVILEGED_WINEPREFIX="$work/prefix"
fi

export WINEPREFIX="$work/prefix"
export ICONTOOLS_PLATFORM=windows ICONTOOLS_LAUNCHER="$wine"
export ICONTOOLS_SPLAYR="$splayr" ICONTOOLS_GATHR="$gathr"
"$tests"
