#!/usr/bin/env bash
# Pictures the fleet views into docs/: the Overview of 64 simulated recorders filtered to those
# that need attention (docs/overview-attention.png), and the sorted result of switching the whole
# fleet to idle (docs/batch-sorted.png). One `morvel-sim --count 64` serves Morvel-8, Morvel-8L and
# Morvel-18 recorders, two of which never answer a status request, one refuses it and one drops its
# line again and again; one address in the book has nothing listening. Under a real X server:
# Xvfb on DISPLAY (default :42) is started when none runs there.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export DISPLAY=${DISPLAY:-:42}

cmake --build build --target morvel-control morvel-sim

SCRATCH=$(mktemp -d)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT
if ! xdpyinfo >/dev/null 2>&1; then
  Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
  PIDS+=($!)
  for ((i = 0; i < 50; i++)); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

./build/sim/morvel-sim --address 127.0.44.1 --port 5513 --count 64 --name FIELD --serial 4097 \
  --types 202,203,204,210,18 --recorder-fault 9:silent:7 --recorder-fault 23:silent:7 \
  --recorder-fault 31:nak:7 --recorder-fault 44:drop-after-bytes:40000 >"$SCRATCH/sim.log" 2>&1 &
PIDS+=($!)
for ((i = 1; i <= 64; i++)); do echo "127.0.44.$i" >>"$SCRATCH/fleet.txt"; done
echo "127.0.44.200 Nobody" >>"$SCRATCH/fleet.txt"
# The simulated receivers have their fix a minute after start: only real faults need attention then.
sleep 62
kill -0 "${PIDS[-1]}" 2>/dev/null || { cat "$SCRATCH"/sim.log >&2; exit 1; }

picture() { # OUT, then the runner's options
  local out=$ROOT/$1
  shift
  rm -rf "$SCRATCH/config"
  (cd "$SCRATCH" && XDG_CONFIG_HOME="$SCRATCH/config" QT_QPA_PLATFORM=xcb \
    "$ROOT/build/src/morvel-control" --screenshot-overview "$out" "$SCRATCH/fleet.txt" "$@" >"$SCRATCH/morvel-control.out" 2>&1) || {
    cat "$SCRATCH/morvel-control.out" >&2
    exit 1
  }
  test -s "$out"
  echo "Saved $out"
}
picture docs/overview-attention.png --attention
picture docs/batch-sorted.png --batch
