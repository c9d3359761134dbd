#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need, then builds.
# Meant for a fresh Debian 12 machine; run as root (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config ninja-build
  # toolkit, webview, images, X11, Wayland, HTTP
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libglib2.0-bin
  nlohmann-json3-dev libpng-dev libdeflate-dev zlib1g-dev libwebp-dev libjpeg62-turbo-dev libcurl4-openssl-dev libssl-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-composite0-dev
  libxcb-damage0-dev libx11-dev libxi-dev libxtst-dev
  libwayland-dev libayatana-appindicator3-1
  # Wayland protocol client code: the scanner and the protocol descriptions (xdg-output, and the
  # wlr data-control protocol, which Debian 12 ships only inside the Rust protocol crate)
  libwayland-bin wayland-protocols librust-wayland-protocols-dev
  # tests
  libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 openbox x11-utils xdotool xclip wmctrl webkit2gtk-driver
  # a compositing manager: window captures are tested with and without one
  xcompmgr
  imagemagick webp at-spi2-core
  # QR images for the QR reading test
  qrencode
  # end-to-end capture flows: RandR monitors on Xvfb, the stand-in tray host
  x11-xserver-utils python3-gi
  # several real outputs for the overlay tests: Xorg with the dummy video driver
  xserver-xorg-core xserver-xorg-video-dummy
  # the credential store (libsecret, a real keyring daemon and secret-tool in tests) and the
  # updater's signatures (throwaway keys made with minisign in tests)
  libsecret-1-dev gnome-keyring libsecret-tools minisign
  # glyphs for every interface language (Chinese, Japanese, Korean; Arabic, Thai, Devanagari)
  fonts-noto-cjk fonts-noto-core
  # the emoji of the canvas menu entries
  fonts-noto-color-emoji
  # the offline test (the program's connections followed in a network namespace of its own) and
  # the install test (the desktop entry validated, the installed executable's sections read)
  strace iproute2 desktop-file-utils binutils
  # a real Wayland compositor for the Wayland tests (headless sway with XWayland), its screen
  # grabber and the data-control clipboard tools
  sway xwayland grim wl-clipboard
  # benchmarks: the capture benchmark times scrot beside the product's grab
  scrot
)

if [ "${PIXMARON_SKIP_APT:-0}" != "1" ]; then
  export DEBIAN_FRONTEND=noninteractive
  missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# sway refuses to run as root: the Wayland tests start it, and our binary, as this unprivileged
# user, each run with a runtime directory of its own.
WAYLAND_TEST_USER=pixmaron-wl
if ! id "$WAYLAND_TEST_USER" >/dev/null 2>&1; then
  $SUDO useradd --system --create-home --home-dir /var/lib/$WAYLAND_TEST_USER \
    --shell /usr/sbin/nologin "$WAYLAND_TEST_USER"
fi

# The page toolchain needs Node.js 20 or newer; the machine's own Node.js is used when present.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
if [ -f web/package.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
