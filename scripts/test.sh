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
ctest --test-dir build --output-on-failure -j "$JOBS"
# The Debian packages, made from this build without compiling anything, checked unpacked.
bash scripts/package-test.sh

CORE_TESTS="common;io;dataformats;core;device;sim"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVEL_SANITIZER=address -DMORVEL_BUILD_UI=OFF \
  -DMORVEL_BUILD_BENCH=OFF "-DMORVEL_TEST_DIRS=$CORE_TESTS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

build build-tsan -DCMAKE_BUILD_TYPE=Debug -DMORVEL_SANITIZER=thread -DMORVEL_BUILD_UI=OFF \
  -DMORVEL_BUILD_BENCH=OFF "-DMORVEL_TEST_DIRS=io"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j "$JOBS"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"
