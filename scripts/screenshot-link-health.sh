#!/usr/bin/env bash
# Pictures the Overview under a real X server (Xvfb) with three simulated recorders: one healthy,
# one that takes the connection but never answers its identification, and one that hangs after it
# was identified (morvel-sim --hang-on-usr1), shown lost. Settings and logs go to a scratch
# directory; the picture to docs/overview-link-health.png unless another file is given.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-docs/overview-link-health.png}
DISPLAY_NUMBER=${DISPLAY_NUMBER:-39}

cmake --build build --target morvel-control morvel-sim

SCRATCH=$(mktemp -d)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT

Xvfb ":$DISPLAY_NUMBER" -screen 0 1920x1080x24 >"$SCRATCH/xvfb.log" 2>&1 &
PIDS+=($!)
./build/sim/morvel-sim --address 127.0.39.1 --port 5513 --count 3 --name FIELD --serial 4097 --types 202,203,210 \
  --recorder-fault 2:silent:63 --hang-on-usr1 3 >"$SCRATCH/sim.log" 2>&1 &
SIM=$!
PIDS+=($SIM)
printf '127.0.39.1 Healthy\n127.0.39.2 Silent\n127.0.39.3 Hangs\n' >"$SCRATCH/fleet.txt"
sleep 1

mkdir -p "$(dirname "$OUT")"
case "$OUT" in /*) TARGET=$OUT ;; *) TARGET=$ROOT/$OUT ;; esac
(cd "$SCRATCH" && DISPLAY=":$DISPLAY_NUMBER" XDG_CONFIG_HOME="$SCRATCH/config" \
  "$ROOT/build/src/morvel-control" --screenshot-overview "$TARGET" "$SCRATCH/fleet.txt" >"$SCRATCH/morvel-control.out" 2>&1) &
APP=$!
PIDS+=($APP)
# Once the third recorder is identified and streaming, it hangs.
sleep 6
kill -USR1 "$SIM"
wait "$APP" || { cat "$SCRATCH/morvel-control.out" >&2; exit 1; }
grep -h "treated as lost\|Unable to identify" "$SCRATCH"/morvel-control.log 2>/dev/null | cut -c1-200 || true
test -s "$TARGET"
# The fleet's three rows, not the empty table below them.
if command -v convert >/dev/null; then convert "$TARGET" -crop x260+0+0 +repage "$TARGET"; fi
echo "Saved $OUT"
