#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the normal build (unit, wire, simulator, interoperability, GUI offscreen),
# then the ThreadSanitizer build of the core and the AddressSanitizer+UBSan
# build of the core and the windows.
#   ARBEL_SKIP_SAN=1 ./test.sh   skips the two sanitizer runs (local iteration)
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/arbelcraft-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths relative to the checkout: a clone in another folder (CI) reuses the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
JOBS="${JOBS:-2}"

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@"
}

status=0
echo "== build (RelWithDebInfo)"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
run_tests build || status=1

if [ -z "${ARBEL_SKIP_SAN:-}" ]; then
  # ThreadSanitizer covers the core: uninstrumented Qt's own threads and
  # atomics would only give false reports.
  echo "== build (ThreadSanitizer)"
  configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DARBEL_SANITIZE=thread \
    -DARBEL_GUI=OFF -DARBEL_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1
  echo "== tests (ThreadSanitizer)"
  # TSan needs a memory layout without full address randomisation.
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -LE nosan || status=1

  # The windows too: Qt is not instrumented, but our widgets' memory is.
  echo "== build (AddressSanitizer + UBSan)"
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DARBEL_SANITIZE=address \
    -DARBEL_GUI=ON -DARBEL_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1
  echo "== tests (AddressSanitizer + UBSan)"
  run_tests build-asan -LE nosan || status=1
fi

if [ $status -eq 0 ]; then echo "test.sh: all runs passed"; else echo "test.sh: FAILED"; fi
exit $status
