#!/bin/sh
# Checks tools/install-needs.sh against a Debian whose packages are in every
# state dpkg knows, played by a dpkg-query, apt-get and sudo of this
# script's own on PATH: a package installed and on hold is installed (and
# never installed again), one removed with its configuration kept is
# missing.
# Usage: check_install_needs.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query -W -f=FORMAT PACKAGE: the status of each package as
# STATUS_<name> gives it (want, error and state), "install ok installed"
# unless given; only ${db:Status-Status}, the state, is asked for.
cat >"$work/bin/dpkg-query" <<'SCRIPT'
#!/bin/sh
for package; do :; done
name=$(echo "$package" | tr -c 'a-zA-Z0-9\n' _)
status=$(eval echo "\${STATUS_$name:-install ok installed}")
case "$2" in
  *'db:Status-Status'*) printf '%s' "${status##* }" ;;
  *) printf '%s' "$status" ;;
esac
SCRIPT
# apt-get and sudo note how they were called and do nothing.
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$work/bin/apt-get"
printf '#!/bin/sh\n"$@"\n' >"$work/bin/sudo"
printf '#!/bin/sh\necho i386\n' >"$work/bin/dpkg"
chmod +x "$work/bin/"*
failed=0
# Runs install-needs.sh for JOB with the statuses given as environment
# assignments; checks its exit status and the apt-get install it made, if
# any ("" for none).
check() {
  what=$1 job=$2 want_status=$3 want_install=$4
  shift 4
  rm -f "$work/calls"
  status=0
  env PATH="$work/bin:$PATH" "$@" sh "$source_dir/tools/install-needs.sh" "$job" \
    >"$work/out" 2>&1 || status=$?
  install=$(grep 'apt-get install' "$work/calls" 2>/dev/null | sed 's/.*-q --no-install-recommends *//' || true)
  if [ "$status" != "$want_status" ] || [ "$install" != "$want_install" ]; then
    echo "FAILED: $what: status $status (wanted $want_status), installed '$install' (wanted '$want_install')"
    cat "$work/out"
    failed=1
  else
    echo "ok: $what"
  fi
}
check "every package installed" build 0 ""
check "a package on hold" build 0 "" STATUS_make="hold ok installed"
check "a package removed, its configuration kept" build 0 "make" \
  STATUS_make="deinstall ok config-files"
check "a package half installed" tests 0 "libgtest-dev" \
  STATUS_libgtest_dev="install reinstreq half-installed"
exit $failed
