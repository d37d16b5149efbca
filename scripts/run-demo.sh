#!/usr/bin/env bash
# Starts Arbelcraft (build/arbelcraft). With no instrument attached it first
# starts the instrument simulator with three demo instruments, which the
# program finds by its VXI-11 broadcast search (nothing is written into
# resource.ini), so a first double-click connects one.
#
# The simulator serves VXI-11 on 127.0.0.x port 111, which the machine's own
# portmapper usually holds, so program and simulator run together in a
# private network namespace (unshare -n as root, unshare -rn otherwise) with
# only loopback up. The display still works from in there: X11 through its
# socket file in /tmp/.X11-unix, Wayland through its socket file in
# XDG_RUNTIME_DIR. Only a display reached over TCP (ssh -X) cannot be seen
# from the namespace; then the program starts without the demo.
#
# ARBEL_DEMO=0 starts the program without the demo, ARBEL_DEMO=1 forces it.
# run-demo.sh --screenshot FILE [RESOURCE] saves a picture of the main window
# with the first demo instrument (or RESOURCE; "-" for none) connected,
# instead of starting the program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ARBEL_BUILD:-$root/build}"
program="$build/arbelcraft"
demo_models=("N605X,127.0.0.2" "J310X,127.0.0.3" "R720X,127.0.0.4")

find_sim() {
  local c
  for c in "$build/sim/kvr_sim" "$build/kvr_sim" "$build/bin/kvr_sim"; do
    [ -x "$c" ] && { echo "$c"; return 0; }
  done
  return 1
}

# Inside the namespace: loopback up, simulator, program; the simulator ends
# with the program (and with this script: it stops when its stdin closes).
if [ "${1:-}" = "--in-netns" ]; then
  shift
  sim="$1"
  shift
  ip link set lo up
  # Loopback has no broadcast address of its own; the search broadcasts on
  # this one and every demo instrument answers on it.
  ip addr add 127.0.0.2/8 brd 127.255.255.255 dev lo 2>/dev/null || true
  coproc SIM { exec "$sim" --quiet --exit-on-stdin-eof $(for m in "${demo_models[@]}"; do printf -- '-i %s ' "$m"; done); }
  sim_pid=$SIM_PID
  stop_sim() {
    exec {SIM[1]}>&- 2>/dev/null || true
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  }
  trap stop_sim EXIT
  # Ready when every demo instrument accepts a connection on its SCPI port.
  for _ in $(seq 1 100); do
    ready=1
    for m in "${demo_models[@]}"; do
      addr="${m#*,}"
      (exec 4<>"/dev/tcp/$addr/5025") 2>/dev/null || { ready=0; break; }
    done
    [ "$ready" = 1 ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "run-demo: the simulator did not start" >&2; exit 1; }
    sleep 0.05
  done
  rc=0
  if [ "${1:-}" = "--screenshot" ]; then
    "$build/ui_screenshot" "$2" "${3:-TCPIP0::${demo_models[0]#*,}::inst0::INSTR}" || rc=$?
  else
    "$program" "$@" || rc=$?
  fi
  exit "$rc"
fi

[ -x "$program" ] || { echo "run-demo: $program is not built" >&2; exit 1; }

# A USB-TMC interface (class 0xfe, subclass 3) means a real instrument is here.
usb_instrument() {
  local d
  for d in /sys/bus/usb/devices/*:*; do
    [ -r "$d/bInterfaceClass" ] || continue
    if [ "$(cat "$d/bInterfaceClass")" = fe ] && [ "$(cat "$d/bInterfaceSubClass" 2>/dev/null)" = 03 ]; then
      return 0
    fi
  done
  return 1
}

want_demo="${ARBEL_DEMO:-auto}"
if [ "${1:-}" = "--screenshot" ]; then
  [ $# -ge 2 ] || { echo "usage: run-demo.sh --screenshot FILE" >&2; exit 2; }
  want_demo=1
  set -- --screenshot "$(realpath -m "$2")" "${@:3}"
  # A picture needs no screen: draw offscreen when there is none.
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
if [ "$want_demo" = auto ]; then
  if usb_instrument; then want_demo=0; else want_demo=1; fi
fi

if [ "$want_demo" = 1 ]; then
  case "${DISPLAY:-}" in
    ""|:*|unix:*) ;;
    *)
      if [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "run-demo: the display $DISPLAY is reached over the network, which the simulator's private network cannot see; starting without the demo" >&2
        want_demo=0
      fi
      ;;
  esac
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "run-demo: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "run-demo: on a machine without one, try: xvfb-run -a ./run.sh   (or set QT_QPA_PLATFORM=vnc)" >&2
  exit 1
fi

sim=""
if [ "$want_demo" = 1 ]; then
  sim="$(find_sim)" || { echo "run-demo: kvr_sim is not built; starting without the demo" >&2; want_demo=0; }
fi

# A normal user needs unprivileged user namespaces for the private network;
# some systems switch them off.
if [ "$want_demo" = 1 ] && [ "$(id -u)" -ne 0 ] && ! unshare -rn true 2>/dev/null; then
  echo "run-demo: this system does not let a normal user create a private network namespace (unshare -rn); run as root for the demo" >&2
  [ "${1:-}" = "--screenshot" ] && exit 1
  echo "run-demo: starting without the demo" >&2
  want_demo=0
fi

if [ "$want_demo" != 1 ]; then
  exec "$program" "$@"
fi

echo "run-demo: demo instruments ${demo_models[*]} (simulated); double-click one under \"Network Devices\" on the + tab" >&2
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -- "$0" --in-netns "$sim" "$@"
else
  exec unshare -rn -- "$0" --in-netns "$sim" "$@"
fi
