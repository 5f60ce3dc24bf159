#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors and runs
# every test: the full suite, the core and console tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a few
# seconds, each benchmark once as a smoke run, and the Debian package built and
# checked.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrova-ccache}"
# A clean clone lands in a new directory each time: hash paths relative to the
# clone and leave the build directory out, so its objects are found again.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
JOBS="$(nproc)"
FUZZ_SECONDS="${KESTROVA_FUZZ_SECONDS:-8}"
FUZZ_SEED="${KESTROVA_FUZZ_SEED:-1}"
COMMON=(-G Ninja -DKESTROVA_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

step() { printf '\n=== %s ===\n' "$*"; }

step "layers"
scripts/check-layers.sh

step "build (RelWithDebInfo)"
cmake -S . -B build/ci "${COMMON[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/ci -j "$JOBS"

step "tests"
ctest --test-dir build/ci --output-on-failure -j "$JOBS"

step "core and console tests under ASan + UBSan"
cmake -S . -B build/asan "${COMMON[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DKESTROVA_ASAN=ON -DKESTROVA_UBSAN=ON -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_BUILD_CONSOLE=ON
cmake --build build/asan -j "$JOBS" --target kestrova_core_tests kestrova_console_tests \
  kestrova-admin kestrova-console kestrova-controld
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" -L 'core|console'

step "fuzz targets, ${FUZZ_SECONDS} s each"
CC=clang CXX=clang++ cmake -S . -B build/fuzz "${COMMON[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVA_BUILD_FUZZ=ON -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF
cmake --build build/fuzz -j "$JOBS" --target fuzz_targets
# The settings load starts from a real settings.cfg as well as from nothing.
mkdir -p build/fuzz/corpus/fuzz_settings_load
rm -rf build/fuzz/seed-install
build/ci/bin/kestrova-admin demo create build/fuzz/seed-install >/dev/null
cp build/fuzz/seed-install/config/settings.cfg build/fuzz/corpus/fuzz_settings_load/demo-settings.cfg
for target in build/fuzz/bin/fuzz_*; do
  name="$(basename "$target")"
  corpus="build/fuzz/corpus/$name"
  seeds="$ROOT/fuzz/seeds/${name#fuzz_}"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # One seed, so a failure here is found again by the same command.
  if "$target" -seed="$FUZZ_SEED" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 "${dirs[@]}" \
      >"build/fuzz/$name.log" 2>&1; then
    echo "-- $name: $(grep -Eo 'Done [0-9]+ runs.*' "build/fuzz/$name.log" | tail -n 1)"
  else
    cat "build/fuzz/$name.log"
    echo "-- $name FAILED" >&2
    exit 1
  fi
done

step "benchmarks (smoke run)"
# A smoke run proves each benchmark works; the database one converts a smaller
# domain here (KESTROVA_BENCH_ACCOUNTS unset means 100 000).
export KESTROVA_BENCH_ACCOUNTS="${KESTROVA_BENCH_ACCOUNTS:-2000}"
# The wide-area one runs at 2 ms round trips on small domains.
export KESTROVA_WIDE_AREA_SMOKE="${KESTROVA_WIDE_AREA_SMOKE:-1}"
# The message trace searches 4 MB of generated day logs (1 GB unless set).
export KESTROVA_TRACE_BENCH_MB="${KESTROVA_TRACE_BENCH_MB:-4}"
for bench in build/ci/bin/kestrova_*_bench; do
  if ! "$bench" --benchmark_min_time=0.01 >"build/ci/$(basename "$bench").log" 2>&1; then
    cat "build/ci/$(basename "$bench").log"
    exit 1
  fi
  echo "-- $(basename "$bench") ran"
done

step "the Debian package"
deb="$(scripts/package.sh build/ci)"
tests/packaging/check-package.sh "$deb"

step "all tests passed"
