#!/usr/bin/env bash
# One-shot use from scripts: whole processes against kvr_sim, median of N
# runs each (default 21), VXI-11 and raw socket, in the same run:
#   arbelctl scpi RES "*IDN?"     arbelctl measure RES
#   lxi scpi [--raw] -a ADDR "*IDN?"     python3 -c (pyvisa-py, one query)
# Usage: bench/cli/bench-cli.sh [build-dir]   (needs arbelctl and kvr_sim built)
# BASELINE=FILE adds rows for another arbelctl (say, one built before a
# change), measured in the same run; RUNS=N sets the number of runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [ -z "${ARBEL_IN_NETNS:-}" ]; then
  exec "$root/scripts/netns-run.sh" "$0" "$build"
fi
runs="${RUNS:-21}"
baseline="${BASELINE:-}"
addr=127.0.0.2
"$build/sim/kvr_sim" -q -i N605X,$addr </dev/null >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  "$build/arbelctl" --timeout 500 scpi "TCPIP0::$addr::5025::SOCKET" "*IDN?" >/dev/null 2>&1 && break
  sleep 0.1
done

py='import sys, pyvisa
rm = pyvisa.ResourceManager("@py")
i = rm.open_resource(sys.argv[1]); i.timeout = 3000
i.read_termination = "\n"; i.write_termination = "\n"
print(i.query("*IDN?")); i.close(); rm.close()'

# Wall time in microseconds of one run of the command.  Bash's own clock:
# starting `date` for each reading added a process start (about a
# millisecond, more on a busy machine) to every figure.  A clock step during
# a run is one outlier, which the median ignores.
run_us() {
  local t0 t1
  t0=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1 || echo "bench-cli: failed: $*" >&2
  t1=${EPOCHREALTIME/[.,]/}
  echo $(( t1 - t0 ))
}
median_ms() { sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.2f\n", $1 / 1000 }'; }

printf '%-8s %-26s %10s %10s\n' transport command "median ms" "vs scpi"
for kind in VXI-11 SOCKET; do
  if [ $kind = VXI-11 ]; then res="TCPIP0::$addr::inst0::INSTR"; raw=(); else res="TCPIP0::$addr::5025::SOCKET"; raw=(--raw); fi
  names=("arbelctl scpi *IDN?" "arbelctl measure" "lxi scpi *IDN?")
  cmds=(
    "$build/arbelctl scpi $res *IDN?"
    "$build/arbelctl measure $res"
    "lxi scpi ${raw[*]} -a $addr *IDN?"
  )
  if [ -n "$baseline" ]; then
    names+=("baseline arbelctl scpi" "baseline arbelctl measure")
    cmds+=("$baseline scpi $res *IDN?" "$baseline measure $res")
  fi
  py_i=${#cmds[@]}
  names+=("pyvisa-py one-shot *IDN?")
  t=()
  # Interleaved, so that a change of the machine's load hits every command
  # alike, and each round starts one command later, so that no command
  # always runs right after the Python one (which leaves the caches cold).
  n=$((py_i + 1))
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$(( (r + k) % n ))
      if [ "$i" -eq "$py_i" ]; then
        t[$i]+="$(run_us /usr/bin/python3 -c "$py" "$res") "
      else
        read -r -a argv <<<"${cmds[$i]}"
        t[$i]+="$(run_us "${argv[@]}") "
      fi
    done
  done
  base=$(tr ' ' '\n' <<<"${t[0]}" | grep . | median_ms)
  for ((i = 0; i <= py_i; i++)); do
    m=$(tr ' ' '\n' <<<"${t[$i]}" | grep . | median_ms)
    printf '%-8s %-26s %10s %10s\n' $kind "${names[$i]}" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN { printf "%.2fx", a / b }')"
  done
done
