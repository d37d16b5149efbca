#!/usr/bin/env bash
# Start-up benchmark: time from launch until the main window has been shown,
# painted and left idle (the program then quits by itself), against a bare
# Qt Widgets window measured in the same run, runs interleaved. Prints both
# medians and their ratio; exits non-zero when the ratio is above the limit.
#
#   scripts/bench-startup.sh [build dir] [runs]
# PLATFORM=xvfb measures on an X server (xvfb-run) instead of offscreen.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-21}"
limit="${LIMIT:-2.0}"
platform="${PLATFORM:-offscreen}"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/arbelcraft-ccache}"
cmake --build "$build" -j2 --target arbelcraft ui_bare_window >/dev/null

if [ "$platform" = xvfb ] && [ -z "${ARBEL_BENCH_IN_XVFB:-}" ]; then
  export ARBEL_BENCH_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build" "$runs"
fi
[ "$platform" = xvfb ] || export QT_QPA_PLATFORM=offscreen

# The program reads resource.ini beside itself: measure with an empty list so
# no saved network resource is looked at.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/arbelcraft" "$build/ui_bare_window" "$work/"
export ARBEL_QUIT_WHEN_IDLE=1 XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

python3 - "$work/arbelcraft" "$work/ui_bare_window" "$runs" "$limit" <<'PY'
import statistics, subprocess, sys, time
program, bare, runs, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])

def once(exe):
    t = time.perf_counter()
    r = subprocess.run([exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if r.returncode != 0:
        sys.exit(f"{exe} exited with {r.returncode}")
    return (time.perf_counter() - t) * 1000.0

once(program); once(bare)  # warm the page cache
prog, base = [], []
for _ in range(runs):
    base.append(once(bare))
    prog.append(once(program))
p, b = statistics.median(prog), statistics.median(base)
ratio = p / b
print(f"startup arbelcraft median {p:.1f} ms (min {min(prog):.1f}), bare Qt window median {b:.1f} ms (min {min(base):.1f}), ratio {ratio:.2f} (limit {limit:.2f}, {runs} runs)")
sys.exit(0 if ratio <= limit else 1)
PY
