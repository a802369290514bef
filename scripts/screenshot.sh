#!/usr/bin/env bash
# Pictures the main window with a connected simulated Morvel-8 recorder into docs/main-window.png.
# Runs without a display (Qt's offscreen platform). The program's log and settings go to a scratch
# directory, so the operator's own settings are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-docs/main-window.png}
# A loopback address of its own, so that a running demo's recorder on 127.0.0.1:5513 does not matter.
HOST=${MORVEL_SCREENSHOT_HOST:-127.0.0.77}

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target morvel-control morvel-sim

SCRATCH=$(mktemp -d)
./build/sim/morvel-sim --address "$HOST" --port 5513 --type 202 --features 0x602 >"$SCRATCH/morvel-sim.log" 2>&1 &
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT
sleep 0.5
if ! kill -0 "$SIM_PID" 2>/dev/null; then
  echo "morvel-sim did not start:" >&2
  cat "$SCRATCH/morvel-sim.log" >&2
  exit 1
fi

mkdir -p "$(dirname "$OUT")"
case "$OUT" in /*) TARGET=$OUT ;; *) TARGET=$ROOT/$OUT ;; esac
(cd "$SCRATCH" && XDG_CONFIG_HOME="$SCRATCH/config" QT_QPA_PLATFORM=offscreen \
  "$ROOT/build/src/morvel-control" --screenshot "$TARGET" "$HOST" >"$SCRATCH/morvel-control.out" 2>&1) || {
  cat "$SCRATCH/morvel-control.out" >&2
  exit 1
}
test -s "$TARGET"
echo "Saved $OUT"
