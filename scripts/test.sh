#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds the engine, the
# command line and their tests again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# those tests too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${UMBRAVEIL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUMBRAVEIL_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The sanitized build leaves out the desktop application: Qt is not instrumented, and its tests
# would double the build time while checking little of our own memory handling that the engine
# and command-line tests do not already reach.
asan_build=${UMBRAVEIL_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUMBRAVEIL_SANITIZE=ON -DUMBRAVEIL_WITH_APP=OFF
# Only what ctest runs: the benchmarks were built and checked for warnings above already.
cmake --build "$asan_build" -j"$(nproc)" --target umbraveil_test_programs
# Any finding fails the run. Leak checking stays on: the MuPDF context releases what MuPDF
# itself loses, so a leak report points at our own code.
ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$asan_build" --output-on-failure -j"$(nproc)"
