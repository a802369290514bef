#!/usr/bin/env bash
# Pictures a batch settings apply's result into docs/batch-result.png: the dialog's test runs it
# over simulated recorders on loopback (two refuse, one drops its line) and saves the dialog.
# No display needed (Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-docs/batch-result.png}
case "$OUT" in /*) TARGET=$OUT ;; *) TARGET=$ROOT/$OUT ;; esac

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ui_fleet_tst_batchdialog
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
(cd "$SCRATCH" && XDG_CONFIG_HOME="$SCRATCH/config" QT_QPA_PLATFORM=offscreen MORVEL_BATCH_SCREENSHOT="$TARGET" \
  "$ROOT/build/tests/ui_fleet_tst_batchdialog" rowsAndSummaryAfterFailures >"$SCRATCH/test.out" 2>&1) || {
  tail -40 "$SCRATCH/test.out" >&2
  exit 1
}
test -s "$TARGET"
echo "Saved $OUT"
