#!/usr/bin/env bash
# Builds and runs every benchmark program; each prints its own ratios against
# a baseline measured in the same run.  Results also go to bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/arbelcraft-ccache}"
# The windows' benchmarks (console, panels) need Qt: offscreen, no display.
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DARBEL_GUI=ON >/dev/null
cmake --build build-bench -j "${JOBS:-2}"
mkdir -p bench-results
for b in $(find build-bench/bench -maxdepth 2 -type f -perm -u+x -name 'bench_*' | sort); do
  name=$(basename "$b")
  echo "== $name"
  # Benchmarks that serve on 127.0.0.x run in their own network namespace.
  ./scripts/netns-run.sh "$b" --benchmark_out="bench-results/$name.json" --benchmark_out_format=json "$@"
done
