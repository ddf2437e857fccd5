#!/bin/sh
# Builds the release archives twice from one commit, with the commit's time
# as SOURCE_DATE_EPOCH (as the reproducible-builds convention has it), the
# two builds differing in all else a builder may differ in: the folder's
# name, the time zone, the umask, the locale and the number of jobs. Fails
# unless both make the same archives byte for byte (the Debian package, the
# two Linux archives, the two zips and the source archive), and the
# programs' banner shows the
# commit's time, and the Linux archives' programs are static, each for its
# architecture. Copies the first build's archives into KEEP when given.
# Usage: check_reproducible.sh [COMMIT [KEEP]]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
commit=${1:-HEAD}
keep=${2:-}
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Builds in the folder side, with the settings given; stops with the log's
# end when the build fails.
build() {
  side=$1 zone=$2 mask=$3 locale=$4 jobs=$5
  mkdir -p "$work/$side/source"
  git -C "$root" archive "$commit" | (umask "$mask" && tar -x -C "$work/$side/source")
  if ! (umask "$mask" && export TZ="$zone" LC_ALL="$locale" &&
    cmake -S "$work/$side/source" -B "$work/$side/build" -DCMAKE_BUILD_TYPE=Release \
      -DICONTOOLS_TESTS=OFF &&
    cmake --build "$work/$side/build" -j"$jobs" --target package) >"$work/$side.log" 2>&1; then
    tail -30 "$work/$side.log"
    exit 1
  fi
}
build first UTC 022 C 1
build second-build America/New_York 002 C.UTF-8 "$(nproc)"

status=0
first=$work/first/build second=$work/second-build/build
echo "SHA256SUMS of $(git -C "$root" rev-parse --short "$commit"), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH:"
cat "$first/SHA256SUMS"
if [ "$(wc -l <"$first/SHA256SUMS")" -ne 6 ]; then
  echo "expected six archives (the Debian package, the static Linux programs for x86_64 and aarch64, two zips and the source)"
  status=1
fi
# The Linux archives' programs are static, each for its architecture.
for architecture in x86_64:x86-64 aarch64:"ARM aarch64"; do
  archive=$(ls "$first"/*-linux-"${architecture%%:*}".tar.gz 2>/dev/null || true)
  mkdir -p "$work/unpacked"
  if [ -z "$archive" ] || ! tar -xzf "$archive" -C "$work/unpacked"; then
    echo "no Linux archive for ${architecture%%:*}"
    status=1
    continue
  fi
  for program in "$work"/unpacked/*-linux-"${architecture%%:*}"/splayr "$work"/unpacked/*-linux-"${architecture%%:*}"/gathr; do
    description=$(file -b "$program")
    case "$description" in
      *"${architecture#*:}"*"statically linked"*) ;;
      *)
        echo "$program is not a static program for ${architecture%%:*}: $description"
        status=1
        ;;
    esac
  done
done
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
stamp=$(TZ=UTC0 date -d "@$((SOURCE_DATE_EPOCH + 3600))" "+%b %e %Y  %H:%M:%S")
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
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  while read -r sum name; do cp "$first/$name" "$keep/"; done <"$first/SHA256SUMS"
  cp "$first/SHA256SUMS" "$keep/"
fi
[ "$status" = 0 ] && echo "Both builds made the same archives."
exit $status
