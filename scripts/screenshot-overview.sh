#!/usr/bin/env bash
# Pictures the Overview tab with 64 simulated recorders into docs/overview.png: Morvel-8, Morvel-8L
# and Morvel-18 recorders, two that never answer a status request, one that refuses it, one whose
# line drops again and again, and one address where nothing listens. Runs without a display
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

# ADDRESS COUNT NAME SERIAL [morvel-sim options...]: COUNT recorders from ADDRESS on.
sim() {
  local address=$1 count=$2 name=$3 serial=$4
  shift 4
  ./build/sim/morvel-sim --address "$address" --port 5513 --count "$count" --name "$name" --serial "$serial" "$@" \
    >"$SCRATCH/sim-$address.log" 2>&1 &
  PIDS+=($!)
  local base=${address%.*} last=${address##*.}
  for ((i = 0; i < count; i++)); do echo "$base.$((last + i))" >>"$SCRATCH/fleet.txt"; done
}
# The faulty ones first: the overview keeps the book's order among equals.
sim 127.0.46.1 2 Quiet 61441 --silent 7
sim 127.0.46.3 1 Refuser 61443 --nak 7
sim 127.0.46.4 1 Flaky 61444 --drop-after-bytes 40000
sim 127.0.43.1 40 North 4097 --type 202
sim 127.0.44.1 12 Ridge 8193 --type 18
sim 127.0.45.1 8 Vault 12289 --type 210
echo "127.0.46.9 Nobody" >>"$SCRATCH/fleet.txt"
sleep 1
for p in "${PIDS[@]}"; do
  kill -0 "$p" 2>/dev/null || { cat "$SCRATCH"/sim-*.log >&2; exit 1; }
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
