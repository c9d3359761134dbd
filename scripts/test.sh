#!/usr/bin/env bash
# Runs every test: native (GoogleTest under CTest), page logic (Vitest) and end-to-end flows
# (WebKitWebDriver driving the real binary), under a private Xvfb display,
# inside a private D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${PIXMARON_IN_SESSION:-}" ]; then
  export PIXMARON_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

# A private X server for the whole run. It ends with this script however the script ends (a
# killed run would otherwise leave it holding a display number; XWayland in the Wayland tests
# finds no free display once a few dozen are taken).
exec 3< <(exec setpriv --pdeathsig TERM Xvfb -displayfd 1 -screen 0 1920x1080x24 -noreset -nolisten tcp 2>/dev/null)
xvfb=$!
read -r disp <&3
export DISPLAY=":$disp"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
# NO_AT_BRIDGE keeps the toolkit's accessibility out, but not the webview's own: starting its web
# process, it asks the session's accessibility bus launcher for the bus address, on the main
# thread, and waits up to 30 s when the launcher does not answer. A bus address that cannot exist
# spares the tests that wait (the web process then logs that it cannot connect, at once).
export AT_SPI_BUS_ADDRESS=unix:path=/dev/null/no-accessibility-bus
# Tests that need a window manager start their own on their own server.
cleanup() { kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT

status=0
# The native folders' floors: no upward or cyclic includes between the folders of src/.
python3 scripts/check_floors.py || status=1
# The pages' floors: no upward or cyclic imports between the folders of web/src.
(cd web && npm run --silent depcruise) || status=1
if [ -f web/package.json ] && grep -q '"test"' web/package.json; then
  (cd web && npm test --silent) || status=1
fi
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@" || status=1
exit $status
