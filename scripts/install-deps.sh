#!/usr/bin/env bash
# Installs what building, running and testing need, and nothing that is already
# there: a second run on a ready machine only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config
  # Faster builds: Ninja runs them, lld links them.
  ninja-build lld
  # The formatting check of the C++ sources.
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libasio-dev
  libpng-dev libjpeg-dev libwebp-dev libbrotli-dev libssl-dev
  libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # What the window needs to show and play the outputs: GStreamer's decoders
  # for MP4 video, and a font with Chinese glyphs.
  gstreamer1.0-libav gstreamer1.0-plugins-good fonts-noto-cjk
  # The tests make a real WebM clip to play with gst-launch-1.0: the test
  # pattern (base), the VP8 encoder and the WebM muxer (good).
  gstreamer1.0-tools gstreamer1.0-plugins-base
  clang libclang-rt-14-dev
  minisign chromium xvfb xauth
  # The window tests read the window's X properties and click in it; the
  # browser tests seed job databases with the sqlite3 shell.
  x11-utils xdotool sqlite3
  # A real window manager for the window tests of the title bar's double press.
  openbox
  # The install test checks the desktop entry and the software-centre
  # metadata with the desktop's own validators.
  desktop-file-utils appstream
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 20)); then
  echo "Node.js 20 or newer is needed to build the interface (found $(node --version))." >&2
  exit 1
fi

# The interface's packages, installed exactly as the lock file records them.
# A stamp of the lock file's hash skips the install when nothing changed.
lock_hash=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
stamp=ui/node_modules/.tavik-lock-hash
if [[ ! -f $stamp || $(cat "$stamp") != "$lock_hash" ]]; then
  echo "Installing the interface's npm packages"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_hash" >"$stamp"
fi
