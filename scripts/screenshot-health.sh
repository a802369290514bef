#!/usr/bin/env bash
# Pictures the relay's status page into docs/relay-status-page.png: one morvel-relay following four
# simulated recorders (three Morvel-8, one Morvel-18), one of which stops answering after a while, and
# a fifth address where nothing listens; the page is loaded in headless Chromium once the figures are
# in. The archive, state and logs go to a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-docs/relay-status-page.png}
CHROMIUM=${MORVEL_CHROMIUM:-chromium}

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target morvel-relay morvel-sim

SCRATCH=$(mktemp -d)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT

./build/sim/morvel-sim --address 127.0.44.1 --port 5513 --count 4 --types 202,203,204,18 --file-seconds 20 \
  --recorder-fault 3:drop-after-bytes:3000000 >"$SCRATCH/sim.log" 2>&1 &
PIDS+=($!)
sleep 1
(cd "$SCRATCH" && exec "$ROOT/build/relay/morvel-relay" --archive "$SCRATCH/archive" --state "$SCRATCH/state" --network XX \
  --from current --http 127.0.0.1:9470 --health-period 2 --health-record 4 \
  tcp://127.0.44.1 tcp://127.0.44.2 tcp://127.0.44.3 tcp://127.0.44.4 tcp://127.0.44.200 >"$SCRATCH/relay.log" 2>&1) &
PIDS+=($!)
# Long enough for the receivers to synchronise and the third recorder's line to drop.
sleep 90

mkdir -p "$(dirname "$OUT")"
case "$OUT" in /*) TARGET=$OUT ;; *) TARGET=$ROOT/$OUT ;; esac
SANDBOX=()
[ "$(id -u)" = 0 ] && SANDBOX=(--no-sandbox)
"$CHROMIUM" "${SANDBOX[@]}" --headless --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$SCRATCH/chromium" --hide-scrollbars \
  --window-size=1000,680 --virtual-time-budget=5000 --screenshot="$TARGET" http://127.0.0.1:9470/ 2>"$SCRATCH/chromium.log" || {
  cat "$SCRATCH/chromium.log" >&2
  exit 1
}
echo "wrote $TARGET"
