#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each for SECONDS (default 60), starting from the seeds in fuzz/corpus/.
# New inputs go to build-fuzz/corpus/, findings to build-fuzz/findings/; the script fails when a
# target finds a crash, a leak or an escaped exception. A line per target gives its runs and coverage.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true

bash scripts/setup.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVEL_SANITIZER=fuzzer -DMORVEL_BUILD_UI=OFF -DMORVEL_BUILD_TESTS=OFF -DMORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j "${JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for f in fuzz/*_fuzz.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done
fi

mkdir -p build-fuzz/findings
failed=0
for t in "${TARGETS[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  log="build-fuzz/findings/$t.log"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  if ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/findings/$t-" "build-fuzz/corpus/$t" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    echo "$t: ${runs} runs in ${SECONDS_EACH} s, coverage ${cov} edges, no findings"
  else
    echo "$t: FINDING (see $log and build-fuzz/findings/$t-*)" >&2
    grep -m 5 -E 'ERROR|SUMMARY|terminate|what\(\)' "$log" >&2 || true
    failed=1
  fi
done
exit $failed
