#!/usr/bin/env bash
# Builds the Debian package kestrova_VERSION_ARCH.deb from a release build
# (build/package unless a build directory is given) and prints its path.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${1:-build/package}"

scripts/install-deps.sh >/dev/null

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrova-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" \
  --target kestrova-admin kestrova-controld kestrova-console kestrova_accountdb \
  kestrova_man_pages kestrova_package_changelog >/dev/null
rm -f "$BUILD"/kestrova_*.deb
(cd "$BUILD" && cpack -G DEB >cpack.log 2>&1) || { cat "$BUILD/cpack.log" >&2; exit 1; }
ls "$BUILD"/kestrova_*.deb
