#!/usr/bin/env bash
# Start-up benchmark: time from launch until the main window has been shown,
# painted and the event loop is idle (the program reports it and quits),
# against a bare Qt Widgets window measured the same way in the same run,
# runs interleaved. Prints both medians and their ratio, and the whole
# process time (shutdown included) for information; exits non-zero when
# the start-up ratio is above the limit.
#
#   scripts/bench-startup.sh [build dir] [runs]
# Measured on an X server (xvfb-run), as a user's desktop would show the
# window; PLATFORM=offscreen measures on Qt's offscreen platform instead (no
# display at all, which makes the bare window unrealistically cheap).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-21}"
limit="${LIMIT:-2.0}"
platform="${PLATFORM:-}"
if [ -z "$platform" ]; then
  if command -v xvfb-run >/dev/null; then platform=xvfb; else platform=offscreen; fi
fi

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
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

python3 - "$work/arbelcraft" "$work/ui_bare_window" "$runs" "$limit" "$platform" <<'PY'
import statistics, subprocess, sys, time
program, bare, runs, limit, platform = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]

import os

def once(exe):
    env = dict(os.environ, ARBEL_QUIT_WHEN_IDLE=str(time.monotonic_ns()))
    t = time.perf_counter()
    p = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    whole = (time.perf_counter() - t) * 1000.0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{exe} exited with {p.returncode}")
    idle = [float(l.split()[1]) for l in out.splitlines() if l.startswith("idle-ms ")]
    if not idle:
        sys.exit(f"{exe} did not report its start-up")
    return idle[0], whole, (usage.ru_utime + usage.ru_stime) * 1000.0

once(program); once(bare)  # warm the page cache
prog, base, prog_whole, base_whole, prog_cpu, base_cpu = [], [], [], [], [], []
for _ in range(runs):
    i, w, c = once(bare)
    base.append(i); base_whole.append(w); base_cpu.append(c)
    i, w, c = once(program)
    prog.append(i); prog_whole.append(w); prog_cpu.append(c)
med = statistics.median
p, b = med(prog), med(base)
ratio = p / b
print(f"platform: {platform}")
print(f"start-up to idle window: arbelcraft median {p:.1f} ms (min {min(prog):.1f}), "
      f"bare Qt window median {b:.1f} ms (min {min(base):.1f}), ratio {ratio:.2f} (limit {limit:.2f}, {runs} runs)")
print(f"whole process incl. shutdown: arbelcraft median {med(prog_whole):.1f} ms, bare {med(base_whole):.1f} ms, "
      f"ratio {med(prog_whole) / med(base_whole):.2f} (information)")
print(f"processor time of the whole process: arbelcraft median {med(prog_cpu):.1f} ms, bare {med(base_cpu):.1f} ms, "
      f"ratio {med(prog_cpu) / med(base_cpu):.2f} (information: steadier than wall time on a busy machine)")
sys.exit(0 if ratio <= limit else 1)
PY
