#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over its seed corpus for a bounded time, several at a
# time (one core each, at most PONDREL_FUZZ_JOBS or the number of cores), then prints the inputs run and the
# coverage reached per target. A crash, a sanitizer report, a leak or a time-out fails the run and names the
# input that reproduces it (kept under build/fuzz/artifacts).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${PONDREL_FUZZ_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDREL_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" >build/fuzz/build.log 2>&1 || { tail -n 40 build/fuzz/build.log; exit 1; }
artifacts=build/fuzz/artifacts
rm -rf "$artifacts"; mkdir -p "$artifacts"
shopt -s nullglob

# Runs one target; its output goes to build/fuzz/<name>.log and its exit status to build/fuzz/<name>.status.
run_target() {
  local name=$1
  local seeds=fuzz/corpus/$name work=build/fuzz/corpus-$name log=build/fuzz/$name.log
  rm -rf "$work"; mkdir -p "$work"
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  local status=0
  build/fuzz/fuzz/"$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -detect_leaks=1 \
    -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "${args[@]}" >"$log" 2>&1 || status=$?
  echo "$status" >"build/fuzz/$name.status"
}

names=()
for src in fuzz/fuzz_*.cpp; do
  names+=("$(basename "$src" .cpp)")
done
trap 'kill $(jobs -p) 2>/dev/null || true' INT TERM
running=0
for name in "${names[@]}"; do
  rm -f "build/fuzz/$name.status"
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

failed=0
for name in "${names[@]}"; do
  log=build/fuzz/$name.log
  status=$(cat "build/fuzz/$name.status" 2>/dev/null || echo "?")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -ao 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if [ "$status" != 0 ]; then
    tail -n 60 "$log"
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "fuzz: $name failed (status $status)${repro:+; reproduce with build/fuzz/fuzz/$name $repro}"
    failed=1
    continue
  fi
  echo "fuzz: $name ran ${runs:-?} inputs in ${seconds}s, coverage ${cov:-?} edges, ${ft:-?} features"
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: every target ran clean"
