#!/bin/sh
# Runs lintian on a Debian package at the pedantic level, with info and
# experimental tags shown, prints all it says, and fails on any tag that is
# not accepted below with its reason.
# Usage: check_lintian.sh PACKAGE.deb
set -eu
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lintian --pedantic --display-info --display-experimental "$deb" >"$work/said" 2>&1 || true
grep -v '^running with root privileges is not recommended!$' "$work/said" >"$work/output" || true
echo "lintian on $(basename "$deb"):"
if [ -s "$work/output" ]; then cat "$work/output"; else echo "(nothing)"; fi

# Accepted tags, as extended regular expressions of whole lines, each for
# the reason above it.
cat >"$work/accepted" <<'TAGS'
# The messages are the programs' own fixed texts, typos and all: users and
# scripts match them as they are.
I: [^ ]+: spelling-error-in-binary (sucessfully successfully|vaild valid) \[usr/bin/gathr\]
I: [^ ]+: typo-in-manual-page (sucessfully successfully|vaild valid) \[usr/share/man/man1/gathr\.1\.gz:[0-9]+\]
# Built with -D_FORTIFY_SOURCE=2 (openat is checked), but every other call
# of the C library that has a checked form is given sizes the compiler
# proves within their buffers, or buffers it cannot size (the positional
# reads and writes of the file buffers): nothing is left to check.
I: [^ ]+: hardening-no-fortify-functions \[usr/bin/(splayr|gathr)\]
TAGS
case $(dpkg-deb -f "$deb" Maintainer) in
*"<"*"@"*">"*) ;;
*)
  cat >>"$work/accepted" <<'TAGS'
# No address exists for the maintainer (see the README): the Maintainer
# field has none, and neither has the changelog's signature.
E: [^ ]+: malformed-contact Maintainer .*
W: [^ ]+: syntax-error-in-debian-changelog "(badly formatted trailer line|found eof where expected more change data or trailer)" .*
TAGS
  ;;
esac
grep -v '^#' "$work/accepted" >"$work/patterns"

: >"$work/refused"
grep -E '^[EWIPXNO]: ' "$work/output" | while IFS= read -r line; do
  if ! printf '%s\n' "$line" | grep -q -E -x -f "$work/patterns"; then
    printf '%s\n' "$line" >>"$work/refused"
  fi
done || true
if [ -s "$work/refused" ]; then
  echo "Tags not accepted:"
  cat "$work/refused"
  exit 1
fi
echo "lintian: nothing but the accepted tags."
