#!/usr/bin/env bash
# Installs what is missing, builds and starts Arbelcraft.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/arbelcraft-ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what run.sh starts: the program, the simulator and arbelctl (the
# tests and benchmarks are built by test.sh and scripts/bench.sh).
targets=(kvr_sim arbelctl)
if grep -q '^ARBEL_GUI:BOOL=ON' build/CMakeCache.txt; then
  targets+=(arbelcraft)
fi
cmake --build build -j "${JOBS:-2}" --target "${targets[@]}"

if [ -x build/arbelcraft ]; then
  exec ./scripts/run-demo.sh "$@"
fi
echo "run.sh: the program is not built yet; built so far:"
find build -maxdepth 3 -type f -perm -u+x -name '*' ! -name '*.so' ! -path '*/CMakeFiles/*' | sort
