#!/usr/bin/env bash
# Installs what is needed, builds the tools and starts the console on a demo
# installation (created on the first run in $KESTROVA_DEMO_DIR, by default
# ~/.local/share/kestrova-demo). On a machine without a display (neither
# DISPLAY nor WAYLAND_DISPLAY set) the console renders each of its sections to
# a PNG file instead ($KESTROVA_SCREENSHOT_DIR, by default
# build/demo-screenshots) and the script says where they are.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrova-ccache}"
DEMO_DIR="${KESTROVA_DEMO_DIR:-$HOME/.local/share/kestrova-demo}"
SHOTS_DIR="${KESTROVA_SCREENSHOT_DIR:-$PWD/build/demo-screenshots}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target kestrova-admin kestrova-console

ADMIN=build/release/bin/kestrova-admin
CONSOLE=build/release/bin/kestrova-console
if [ ! -e "$DEMO_DIR/config/settings.cfg" ]; then
  "$ADMIN" demo create "$DEMO_DIR"
fi
echo
"$ADMIN" --install "$DEMO_DIR" summary
echo

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the console on $DEMO_DIR"
  exec "$CONSOLE" --install "$DEMO_DIR"
fi

echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering the console instead."
rm -rf "$SHOTS_DIR"
# (Qt's notes about the offscreen platform itself are left out of the output.)
QT_QPA_PLATFORM=offscreen "$CONSOLE" --install "$DEMO_DIR" --screenshot "$SHOTS_DIR" \
  2> >(grep -v -e 'propagateSizeHints' -e 'XDG_RUNTIME_DIR' >&2)
ls -1 "$SHOTS_DIR"
echo
echo "Try: $ADMIN --install $DEMO_DIR settings list"
