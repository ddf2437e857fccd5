#!/bin/sh
# Installs, on Debian, what a job of this project needs and the machine
# lacks: nothing at all where everything is there, so that the job also runs
# where nothing may be installed. As root it calls apt-get itself, else
# through sudo; where neither can be, it names what is missing and fails.
# Usage: sh tools/install-needs.sh build|tests|ci
#   build  the two programs: CMake, make and a C++17 compiler
#   tests  the tests too: GoogleTest
#   ci     everything CI runs: the sanitizers, the fuzzers, the Windows and
#          DOS programs and their emulators, the tools the tests compare
#          with, the recording file system of the power-cut checks, the
#          release archives and their checks, capsh for the run without
#          some capabilities (Node.js and npm, which the long-name DOS
#          suite uses, come with CI's machine)
set -eu

case "${1:-}" in
  build) packages="cmake make g++" ;;
  tests) packages="cmake make g++ libgtest-dev" ;;
  ci)
    packages="cmake make g++ libgtest-dev clang lld libclang-rt-14-dev imagemagick pngcheck
      icoutils python3-pil g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 dosbox dpkg-dev
      dosfstools mtools strace zip lintian btrfs-progs e2fsprogs xfsprogs pkg-config libfuse3-dev fuse3
      libgdk-pixbuf2.0-bin qtbase5-dev g++-aarch64-linux-gnu qemu-user-static file libcap2-bin acl"
    ;;
  *)
    echo "usage: sh tools/install-needs.sh build|tests|ci" >&2
    exit 2
    ;;
esac

# Returns whether the Debian package is installed, whatever is wanted of
# it (a package on hold is installed too).
installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# Where CI runs on a kernel that runs 32-bit code, the Windows suite runs the
# shipped 32-bit programs, under Wine's 32-bit loader.
here=$(dirname "$0")
if [ "$1" = ci ] && sh "$here/../tests/windows/kernel_runs_32bit.sh" >/dev/null 2>&1; then
  packages="$packages wine wine32:i386"
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "No Debian package manager here: install what '$1' needs by hand ($packages)."
  exit 0
fi
missing=""
for p in $packages; do
  installed "$p" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "Missing Debian packages:$missing. Install them as root (apt-get install$missing)." >&2
  exit 1
fi
echo "Installing what '$1' needs:$missing"
case "$missing" in
  *:i386*)
    dpkg --print-foreign-architectures | grep -qx i386 || $as_root dpkg --add-architecture i386
    ;;
esac
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
