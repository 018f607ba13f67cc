#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over its seed corpus for a bounded time, printing
# the inputs run and the coverage reached. A crash, a sanitizer report, a leak or a time-out fails the run
# and names the input that reproduces it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDREL_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" >build/fuzz/build.log 2>&1 || { tail -n 40 build/fuzz/build.log; exit 1; }
artifacts=build/fuzz/artifacts
rm -rf "$artifacts"; mkdir -p "$artifacts"
shopt -s nullglob
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  seeds=fuzz/corpus/$name
  work=build/fuzz/corpus-$name
  log=build/fuzz/$name.log
  rm -rf "$work"; mkdir -p "$work"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  status=0
  build/fuzz/fuzz/"$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -detect_leaks=1 \
    -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "${args[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "fuzz: $name failed (status $status)${repro:+; reproduce with build/fuzz/fuzz/$name $repro}"
    exit 1
  fi
  echo "fuzz: $name ran ${runs:-?} inputs in ${seconds}s, coverage ${cov:-?} edges, ${ft:-?} features"
done
echo "fuzz: every target ran clean"
