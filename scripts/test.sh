#!/usr/bin/env bash
# Runs the tests: native (GoogleTest under CTest), page logic (Vitest) and end-to-end flows
# (WebKitWebDriver driving the real binary), inside a private D-Bus session. The native suites
# share a private Xvfb display; every end-to-end file starts a desktop of its own
# (tests/e2e/lib/own_desktop.mjs), so CTest runs them side by side.
#
#   bash scripts/test.sh                     everything (what CI runs)
#   bash scripts/test.sh --fast              the floors, dependency-cruiser, the pages' type check,
#                                            Vitest and the native tests that need no display server
#   bash scripts/test.sh -R e2e.capture_road only the CTest tests the arguments choose (any
#                                            ctest options; the floors and page checks are left out)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${PIXMARON_IN_SESSION:-}" ]; then
  export PIXMARON_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

fast=0
if [ "${1:-}" = "--fast" ]; then
  fast=1
  shift
fi

# The run's temporary files go into a folder of its own, removed at the end however the tests
# ended: two runs on one machine do not meet there, and none leaves anything in /tmp.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/pixmaron-test-run.XXXXXX")
# The Wayland tests' compositor runs as a test user of its own, in a folder of its own below
# this one: it may go through, not list.
chmod 0711 "$run_tmp"
export TMPDIR="$run_tmp"
remove_run_tmp() {
  # A document portal started on a test's bus mounts itself below its runtime folder.
  { grep -o " $run_tmp/[^ ]*" /proc/self/mounts || true; } | while read -r m; do umount -l "$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$run_tmp"
}

# A private X server for the native suites of the whole run. It ends with this script however
# the script ends (a killed run would otherwise leave it holding a display number; XWayland in
# the Wayland tests finds no free display once a few dozen are taken). The fast tier needs none.
unset WAYLAND_DISPLAY
if [ $fast = 0 ]; then
  exec 3< <(exec setpriv --pdeathsig TERM Xvfb -displayfd 1 -screen 0 1920x1080x24 -noreset -nolisten tcp 2>/dev/null)
  xvfb=$!
  read -r disp <&3
  export DISPLAY=":$disp"
  export GDK_BACKEND=x11
  cleanup() { kill "$xvfb" 2>/dev/null || true; remove_run_tmp; }
else
  cleanup() { remove_run_tmp; }
  unset DISPLAY
fi
trap cleanup EXIT
export NO_AT_BRIDGE=1
# NO_AT_BRIDGE keeps the toolkit's accessibility out, but not the webview's own: starting its web
# process, it asks the session's accessibility bus launcher for the bus address, on the main
# thread, and waits up to 30 s when the launcher does not answer. A bus address that cannot exist
# spares the tests that wait (the web process then logs that it cannot connect, at once).
export AT_SPI_BUS_ADDRESS=unix:path=/dev/null/no-accessibility-bus

status=0
started=$(date +%s)
# The floors and the page checks run beside CTest (they need neither its display nor its
# tests); their output follows CTest's.
checks_pid=""
if [ $fast = 1 ] || [ $# -eq 0 ]; then
  checks_log=$(mktemp -t test-checks.XXXXXX)
  trap 'cleanup; rm -f "$checks_log"' EXIT
  (
    s=0
    # The native folders' floors: no upward or cyclic includes between the folders of src/.
    python3 scripts/check_floors.py || s=1
    # The pages' floors: no upward or cyclic imports between the folders of web/src.
    (cd web && npm run --silent depcruise) || s=1
    # The pages' types: a misspelt command function or argument key fails here.
    (cd web && npm run --silent typecheck) || s=1
    if [ -f web/package.json ] && grep -q '"test"' web/package.json; then
      (cd web && npm test --silent) || s=1
    fi
    echo "checks took $(($(date +%s) - started)) s"
    exit $s
  ) > "$checks_log" 2>&1 &
  checks_pid=$!
fi
# As many tests at once as the machine (or this process's CPU set) has cores; a test that keeps
# more than one busy says so (PROCESSORS), and CTest counts it as that many.
jobs=$(nproc)
if [ $fast = 1 ]; then
  ctest --test-dir build --output-on-failure -j"$jobs" -L headless "$@" || status=1
else
  ctest --test-dir build --output-on-failure -j"$jobs" "$@" || status=1
fi
ctest_end=$(date +%s)
if [ -n "$checks_pid" ]; then
  wait "$checks_pid" || status=1
  cat "$checks_log"
fi
echo "test.sh: ctest $((ctest_end - started)) s, in all $(($(date +%s) - started)) s, status $status"
exit $status
