#!/bin/sh
# Runs end-to-end tests against the DOS programs under DOSBox-X with the
# long-file-name services (run.js), one emulator start per program run.
# "install" first puts the emulator into WORK, pinned by package-lock.json
# (npm checks the package against its recorded digest); where Node, npm or
# the package cannot be had, either step says so in one line and skips.
# Usage: run_suite.sh install WORK
#        run_suite.sh E2E_TESTS SPLAYR.COM GATHR.COM HELPERS WORK GTEST_FILTER
# (HELPERS: the folder of the test helpers MEMGUARD.COM and DOSATTR.COM)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "DOS long-name suite skipped: install nodejs and npm (Debian packages) and run the tests again."
  exit 77
fi

if [ "$1" = install ]; then
  work=$2
  mkdir -p "$work"
  if [ -f "$work/node_modules/emulators/dist/emulators.js" ] &&
    cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
    exit 0
  fi
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  if ! (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund >"$work/npm.log" 2>&1); then
    echo "DOS long-name suite skipped: npm could not install the emulator: $(tail -1 "$work/npm.log")"
    exit 77
  fi
  echo "DOSBox-X installed: npm package emulators $(node -p "require('$work/node_modules/emulators/package.json').version")."
  exit 0
fi

tests=$(realpath "$1") work=$5 filter=$6
dist=$work/node_modules/emulators/dist
if [ ! -f "$dist/emulators.js" ]; then
  echo "DOS long-name suite skipped: the emulator is not installed (see the test dos_lfn_install)."
  exit 77
fi
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
cp "$2" "$3" "$4/MEMGUARD.COM" "$4/DOSATTR.COM" "$bin/"
export ICONTOOLS_PLATFORM=dos ICONTOOLS_DOS_LONG_NAMES=1 ICONTOOLS_DOS_BIN="$bin"
export ICONTOOLS_DOS_RUNNER="$here/run.js" ICONTOOLS_DOS_EMULATORS="$dist"
# A run takes two to seven seconds; packing 10,300 members under DOSBox-X, a
# minute or two.
export ICONTOOLS_RUN_SECONDS=600
"$tests" --gtest_filter="$filter"
