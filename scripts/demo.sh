#!/usr/bin/env bash
# Sets up the machine, builds, and starts the program beside a simulated recorder listening on
# 127.0.0.1:5513 (connect to it as 127.0.0.1). The simulator stops when the program exits; its
# log is build/morvel-sim.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target morvel-control morvel-sim

# A Morvel-8 (type 202) offering status (bit 1), data stream (bit 9) and storage (bit 10); a
# reboot takes it away for five seconds, as a recorder's restart does.
./build/sim/morvel-sim --address 127.0.0.1 --port 5513 --type 202 --features 0x602 --reboot-downtime 5 >build/morvel-sim.log 2>&1 &
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true' EXIT
sleep 0.5
if ! kill -0 "$SIM_PID" 2>/dev/null; then
  echo "morvel-sim did not start:" >&2
  cat build/morvel-sim.log >&2
else
  echo "Simulated recorder listening on 127.0.0.1:5513 (log: build/morvel-sim.log)"
fi

./build/src/morvel-control "$@"
