#!/bin/sh
# Runs the end-to-end tests against the DOS builds of splayr and gathr, one
# headless DOSBox start per program run. GTEST_SHARD_INDEX and
# GTEST_TOTAL_SHARDS, when set, split the suite between several of these.
# Usage: run_suite.sh E2E_TESTS DOSBOX SPLAYR.COM GATHR.COM RUNDOS.COM
set -eu
tests=$(realpath "$1") dosbox=$2
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
cp "$3" "$4" "$5" "$bin/"
export ICONTOOLS_PLATFORM=dos ICONTOOLS_LAUNCHER="$dosbox" ICONTOOLS_DOS_BIN="$bin"
"$tests"
