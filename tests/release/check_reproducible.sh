#!/bin/sh
# Builds the release archives twice from one commit, in two folders of
# different names, with the commit's time as SOURCE_DATE_EPOCH, as the
# reproducible-builds convention has it; fails unless both builds make the
# same archives byte for byte, and the programs' banner shows that time.
# Usage: check_reproducible.sh [COMMIT]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
commit=${1:-HEAD}
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for side in first second-build; do
  mkdir -p "$work/$side/source"
  git -C "$root" archive "$commit" | tar -x -C "$work/$side/source"
  cmake -S "$work/$side/source" -B "$work/$side/build" -DCMAKE_BUILD_TYPE=Release \
    -DICONTOOLS_TESTS=OFF >"$work/$side.log" 2>&1
  if ! cmake --build "$work/$side/build" -j"$(nproc)" --target package >>"$work/$side.log" 2>&1; then
    tail -20 "$work/$side.log"
    exit 1
  fi
done

status=0
first=$work/first/build second=$work/second-build/build
echo "SHA256SUMS of $(git -C "$root" rev-parse --short "$commit"), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH:"
cat "$first/SHA256SUMS"
if [ "$(wc -l <"$first/SHA256SUMS")" -ne 3 ]; then
  echo "expected three archives (the Debian package and two zips)"
  status=1
fi
while read -r sum name; do
  if ! cmp -s "$first/$name" "$second/$name"; then
    echo "$name differs between the two builds"
    status=1
  fi
done <"$first/SHA256SUMS"
if ! cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  echo "SHA256SUMS differs between the two builds"
  status=1
fi

# The banner's build time is the commit's, in the GMT+01:00 it names, in
# every program.
stamp=$(date -u -d "@$((SOURCE_DATE_EPOCH + 3600))" "+%b %e %Y  %H:%M:%S")
if ! "$first/extract/splayr" | grep -qF "Build Date:$stamp GMT+01:00"; then
  echo "splayr's banner does not show Build Date:$stamp"
  status=1
fi
for program in "$first/windows-i686/extract/SPLAYR.EXE" "$first/dos/extract/SPLAYR.COM"; do
  if ! grep -qaF "${stamp%%  *}" "$program"; then
    echo "$program holds no build date ${stamp%%  *}"
    status=1
  fi
done
[ "$status" = 0 ] && echo "Both builds made the same archives."
exit $status
