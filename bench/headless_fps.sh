#!/bin/sh
# Speed of the emulator, Release build, beside the golden check of the core's outputs:
#  - the core in process on the busy firmware (DMA, sound, timers, halts) and on the mixed
#    firmware (memory moves, word arithmetic, MULT/DIV, moving register windows, no DMA);
#  - the whole pondrel-headless program on the busy firmware.
# Each figure is frames per second and the multiple of real time, the median of several
# runs pinned to one core. Environment: RUNS (default 5), FRAMES (default 3000),
# BENCH_CPU (the core to pin to, default 0). Extra arguments go to bench_headless.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
runs=${RUNS:-5}
frames=${FRAMES:-3000}
cpu=${BENCH_CPU:-0}
# The benchmarks link the tests' support library, so both are switched on explicitly
# (a build folder configured by run.sh caches them off).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPONDREL_SANITIZE=OFF \
    -DPONDREL_TESTS=ON -DPONDREL_BENCH=ON >/dev/null
cmake --build "$build" --target pondrel-headless bench_headless bench_golden >/dev/null
pin=""
if command -v taskset >/dev/null 2>&1; then
    pin="taskset -c $cpu"
fi
# The outputs on the golden firmwares must match bench/golden_expected.txt before a
# figure means anything.
verdict=$("$build/bench/bench_golden" --check-only | tail -n 1) || true
echo "$verdict"
for firmware in busy mixed; do
    $pin "$build/bench/bench_golden" --no-check --firmware "$firmware" --frames "$frames" --runs "$runs" | tail -n 1
done
echo "pondrel-headless, busy firmware:"
$pin "$build/bench/bench_headless" --headless "$build/pondrel-headless" --frames "$frames" --runs "$runs" "$@" | tail -n 2
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
case "$verdict" in
"golden: identical") ;;
*) exit 1 ;;
esac
