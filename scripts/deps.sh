#!/usr/bin/env bash
# Installs the Debian packages that a command needs, when any is missing.
#   scripts/deps.sh run    what building and running the two programs needs
#   scripts/deps.sh test   that, plus the tools of the tests, the fuzz targets and the benchmarks
# The package manager's own output goes to build/deps.log; this prints one line per step.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-test}

run_pkgs=(build-essential cmake ninja-build pkg-config libcurl4-openssl-dev libsdl2-dev ca-certificates)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev clang libclang-rt-14-dev
           openssl python3 zip unzip xvfb xdotool x11-utils)
case "$what" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps: ${#missing[@]} packages are missing and sudo is not installed; as root, run: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi

mkdir -p build
log=build/deps.log
: > "$log"
fail() {
  echo "deps: $1 failed; the last lines of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
}
export DEBIAN_FRONTEND=noninteractive
echo "deps: updating the package lists (log: $log)"
"${sudo[@]}" apt-get update >>"$log" 2>&1 || fail "apt-get update"
size=$("${sudo[@]}" apt-get install --no-install-recommends --assume-no "${missing[@]}" 2>>"$log" |
       sed -n 's/^Need to get \([^ ]* [^ ]*\).*/\1/p' | tail -n 1 || true)
echo "deps: installing ${#missing[@]} packages${size:+ ($size to download)}: ${missing[*]}"
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1 || fail "apt-get install"
echo "deps: done"
