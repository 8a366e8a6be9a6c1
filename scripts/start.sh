#!/usr/bin/env bash
# Installs what is missing, builds the desktop application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${UMBRAVEIL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target umbraveil
exec "$build/app/umbraveil" "$@"
