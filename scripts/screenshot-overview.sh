#!/usr/bin/env bash
# Pictures the Overview tab with 64 simulated recorders into docs/overview.png: Morvel-8, Morvel-8L
# and Morvel-18 recorders from one `morvel-sim --count 64`, two that never answer a status request,
# one that refuses it, one whose line drops again and again, and one address where nothing listens. Runs without a display
# (Qt's offscreen platform); settings and logs go to a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-docs/overview.png}

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target morvel-control morvel-sim

SCRATCH=$(mktemp -d)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT

# One simulator process serves the whole fleet: 64 recorders of five types, cycled, each with its own
# serial number, name and station; recorders 9 and 23 never answer a status request, 31 refuses it,
# and 44 drops its line after every 40000 bytes it sends.
./build/sim/morvel-sim --address 127.0.43.1 --port 5513 --count 64 --name FIELD --serial 4097 \
  --types 202,203,204,210,18 --recorder-fault 9:silent:7 --recorder-fault 23:silent:7 \
  --recorder-fault 31:nak:7 --recorder-fault 44:drop-after-bytes:40000 >"$SCRATCH/sim.log" 2>&1 &
PIDS+=($!)
for ((i = 1; i <= 64; i++)); do echo "127.0.43.$i" >>"$SCRATCH/fleet.txt"; done
echo "127.0.43.200 Nobody" >>"$SCRATCH/fleet.txt"
sleep 1
for p in "${PIDS[@]}"; do
  kill -0 "$p" 2>/dev/null || { cat "$SCRATCH"/sim.log >&2; exit 1; }
done

mkdir -p "$(dirname "$OUT")"
case "$OUT" in /*) TARGET=$OUT ;; *) TARGET=$ROOT/$OUT ;; esac
(cd "$SCRATCH" && XDG_CONFIG_HOME="$SCRATCH/config" QT_QPA_PLATFORM=offscreen \
  "$ROOT/build/src/morvel-control" --screenshot-overview "$TARGET" "$SCRATCH/fleet.txt" >"$SCRATCH/morvel-control.out" 2>&1) || {
  cat "$SCRATCH/morvel-control.out" >&2
  exit 1
}
grep -h "Overview refresh" "$SCRATCH/morvel-control.out" || true
test -s "$TARGET"
echo "Saved $OUT"
