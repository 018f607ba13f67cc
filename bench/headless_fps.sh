#!/bin/sh
# Frames per second of pondrel-headless on the busy synthetic firmware, Release build,
# median of several runs on one core, after the golden check of the core's outputs.
# Extra arguments go to bench_headless (--frames N, --runs N).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/headless-rel"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPONDREL_SANITIZE=OFF >/dev/null
cmake --build "$build" --target pondrel-headless bench_headless bench_golden >/dev/null
# The core's outputs on the golden firmwares must match bench/golden_expected.txt
# before a figure means anything.
"$build/bench/bench_golden" --check-only | tail -n 1
# One core: the emulator is single-threaded, and a pinned run varies less.
if command -v taskset >/dev/null 2>&1; then
    exec taskset -c 0 "$build/bench/bench_headless" --headless "$build/pondrel-headless" "$@"
fi
exec "$build/bench/bench_headless" --headless "$build/pondrel-headless" "$@"
