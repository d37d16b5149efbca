#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 60] [target name filter]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
filter="${2:-}"
./scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/arbelcraft-ccache}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARBEL_GUI=OFF -DARBEL_BENCH=OFF -DARBEL_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "${JOBS:-2}"
for f in $(find build-fuzz/fuzz -maxdepth 2 -type f -perm -u+x -name 'fuzz_*' | sort); do
  name=$(basename "$f")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  mkdir -p "fuzz-corpus/$name"
  seeds=""
  [ -d "fuzz/seeds/$name" ] && seeds="fuzz/seeds/$name"
  echo "== $name ($secs s)"
  "$f" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 "fuzz-corpus/$name" $seeds
done
