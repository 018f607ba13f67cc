#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the whole test suite, runs the link tests again under ThreadSanitizer, then runs every fuzz target briefly
# over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
jobs=$(nproc)

echo "test: building with AddressSanitizer and UndefinedBehaviorSanitizer (build/test)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDREL_SANITIZE=ON -DPONDREL_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"

# The tests keep their scratch files in a temporary folder of this run's own, which must be empty after it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pondrel-run.XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The desktop program's end-to-end tests open real windows: an X server of this run's own, on the first
# free display number, serves them.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
if [ ! -e "/tmp/.X11-unix/X$display" ]; then
  echo "test: the X server on display :$display did not start" >&2
  exit 1
fi
echo "test: X server on display :$display for the desktop tests"
DISPLAY=":$display" TMPDIR=$scratch ctest --test-dir build/test --output-on-failure -j "$jobs"
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
left=$(find "$scratch" -mindepth 1 -maxdepth 1 | head -n 5)
if [ -n "$left" ]; then
  echo "test: the tests left files behind in the temporary folder:"
  echo "$left"
  exit 1
fi

# The link peers' tests again under ThreadSanitizer: the gateway's worker shares its session with the main thread.
echo "test: the link tests under ThreadSanitizer (build/tsan)"
tsan_tests=(test_gateway_session test_gateway_terminal test_gateway_targets test_gateway_text test_http test_modem test_tcp
  test_modem_headless)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDREL_TSAN=ON -DPONDREL_WERROR=ON \
  -DPONDREL_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" -t "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build/tsan/tests/$t" --gtest_brief=1
done

scripts/fuzz.sh "${PONDREL_FUZZ_SECONDS:-20}"
