#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over its seed corpus for a bounded time.
# Any crash or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDREL_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
shopt -s nullglob
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  seeds=fuzz/corpus/$name
  work=build/fuzz/corpus-$name
  rm -rf "$work"; mkdir -p "$work"
  echo "fuzzing $name for ${seconds}s"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  build/fuzz/fuzz/"$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "${args[@]}" \
    > "build/fuzz/$name.log" 2>&1 || { tail -n 60 "build/fuzz/$name.log"; echo "fuzz target $name failed"; exit 1; }
done
echo "fuzzing done"
