#!/bin/sh
# Runs the end-to-end tests against the static Linux programs in a root
# folder that holds nothing but them (empty_root), where one can be made:
# as root, with a mount namespace of the test's own and chroot. Elsewhere (a
# user who is not root, a chroot whose "/" is no mount point, a container
# without CAP_SYS_ADMIN or CAP_SYS_CHROOT) it says why, and runs them as they
# are. ICONTOOLS_SPLAYR and ICONTOOLS_GATHR name the programs.
# Usage: run_static_suite.sh EMPTY_ROOT E2E_TESTS
set -eu
empty_root=$1
tests=$2
if [ "$(id -u)" != 0 ]; then
  why="this user is not root"
elif ! why=$("$empty_root" /tmp "$ICONTOOLS_GATHR" --version 2>&1 >/dev/null); then
  why=${why:-the empty root could not be made}
else
  why=""
fi
if [ -n "$why" ]; then
  echo "The static programs run as they are, in no empty root: $why."
else
  ICONTOOLS_LAUNCHER="$empty_root /tmp"
  export ICONTOOLS_LAUNCHER
fi
exec "$tests"
