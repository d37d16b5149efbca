#!/usr/bin/env bash
# One-shot use from scripts: whole processes against kvr_sim, median of N
# runs each (default 21), VXI-11 and raw socket, in the same run:
#   arbelctl scpi RES "*IDN?"     arbelctl measure RES
#   lxi scpi [--raw] -a ADDR "*IDN?"     python3 -c (pyvisa-py, one query)
# Usage: bench/cli/bench-cli.sh [build-dir]   (needs arbelctl and kvr_sim built)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [ -z "${ARBEL_IN_NETNS:-}" ]; then
  exec "$root/scripts/netns-run.sh" "$0" "$build"
fi
runs="${RUNS:-21}"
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

# Wall time in microseconds of one run of the command.
run_us() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || echo "bench-cli: failed: $*" >&2
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))
}
median_ms() { sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.2f\n", $1 / 1000 }'; }

printf '%-8s %-26s %10s %10s\n' transport command "median ms" "vs scpi"
for kind in VXI-11 SOCKET; do
  if [ $kind = VXI-11 ]; then res="TCPIP0::$addr::inst0::INSTR"; raw=(); else res="TCPIP0::$addr::5025::SOCKET"; raw=(--raw); fi
  names=("arbelctl scpi *IDN?" "arbelctl measure" "lxi scpi *IDN?" "pyvisa-py one-shot *IDN?")
  cmds=(
    "$build/arbelctl scpi $res *IDN?"
    "$build/arbelctl measure $res"
    "lxi scpi ${raw[*]} -a $addr *IDN?"
  )
  t=("" "" "" "")
  # Interleaved, so that a change of the machine's load hits every command alike.
  for _ in $(seq "$runs"); do
    for i in 0 1 2; do
      read -r -a argv <<<"${cmds[$i]}"
      t[$i]+="$(run_us "${argv[@]}") "
    done
    t[3]+="$(run_us /usr/bin/python3 -c "$py" "$res") "
  done
  base=$(tr ' ' '\n' <<<"${t[0]}" | grep . | median_ms)
  for i in 0 1 2 3; do
    m=$(tr ' ' '\n' <<<"${t[$i]}" | grep . | median_ms)
    printf '%-8s %-26s %10s %10s\n' $kind "${names[$i]}" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN { printf "%.2fx", a / b }')"
  done
done
