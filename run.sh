#!/usr/bin/env bash
# Installs what is needed, builds the optimised programs and starts the desktop program pondrel with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF -DPONDREL_BENCH=OFF >/dev/null
cmake --build build/release
exec build/release/pondrel "$@"
