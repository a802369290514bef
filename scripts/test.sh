#!/usr/bin/env bash
# Sets up the machine and runs every test: the normal build and its Debian packages, then the core
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded link core under
# ThreadSanitizer, and every fuzz target for a few seconds so that none of them rots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
JOBS=${JOBS:-$(nproc)}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Clients nobody here wrote, for the SeedLink tests (which say so and skip when one is missing):
# slinktool, built once into build/ (about a minute), and seisplotjs from its npm lock file.
if [ -x ../shared/tools/slinktool/build.sh ]; then
  if SLINKTOOL=$(bash ../shared/tools/slinktool/build.sh "$PWD/build/slinktool"); then
    export SLINKTOOL
  else
    echo "slinktool could not be built: the SeedLink tests that need it are skipped"
  fi
else
  echo "../shared/tools/slinktool is not here: the SeedLink tests that need slinktool are skipped"
fi
# ringserver, the ring server the relay's DataLink uplink writes to, built once into build/ too.
if [ -x ../shared/tools/ringserver/build.sh ]; then
  if RINGSERVER=$(bash ../shared/tools/ringserver/build.sh "$PWD/build/ringserver"); then
    export RINGSERVER
  else
    echo "ringserver could not be built: the DataLink uplink's test is skipped"
  fi
else
  echo "../shared/tools/ringserver is not here: the DataLink uplink's test is skipped"
fi
if command -v npm >/dev/null; then
  (cd tests/seedlink/websocket && npm ci --no-audit --no-fund --loglevel=error) ||
    echo "seisplotjs could not be installed: the WebSocket test is skipped"
fi
ctest --test-dir build --output-on-failure -j "$JOBS"
# The Debian packages, made from this build without compiling anything, checked unpacked.
bash scripts/package-test.sh

CORE_TESTS="common;io;dataformats;core;device;sim;fleet"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVEL_SANITIZER=address -DMORVEL_BUILD_UI=OFF -DMORVEL_BUILD_RELAY=OFF \
  -DMORVEL_BUILD_BENCH=OFF "-DMORVEL_TEST_DIRS=$CORE_TESTS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

build build-tsan -DCMAKE_BUILD_TYPE=Debug -DMORVEL_SANITIZER=thread -DMORVEL_BUILD_UI=OFF -DMORVEL_BUILD_RELAY=OFF \
  -DMORVEL_BUILD_BENCH=OFF "-DMORVEL_TEST_DIRS=io"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j "$JOBS"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"
