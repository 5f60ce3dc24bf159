#!/usr/bin/env bash
# Installs what is needed, builds the tools and shows them working on a demo
# installation (created on the first run in $KESTROVA_DEMO_DIR, by default
# ~/.local/share/kestrova-demo).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrova-ccache}"
DEMO_DIR="${KESTROVA_DEMO_DIR:-$HOME/.local/share/kestrova-demo}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target kestrova-admin

ADMIN=build/release/bin/kestrova-admin
if [ ! -e "$DEMO_DIR/config/settings.cfg" ]; then
  "$ADMIN" demo create "$DEMO_DIR"
fi
echo
"$ADMIN" --install "$DEMO_DIR" summary
echo
echo "Try: $ADMIN --install $DEMO_DIR settings list"
