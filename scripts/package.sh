#!/usr/bin/env bash
# Builds the Debian packages into dist/: brings the programs, manual pages and changelog of the
# normal build in build/ up to date (nothing to do when scripts/test.sh has just built it), then
# cpack copies, strips and packs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target morvel-packaging-files

# cpack stages under build/ and only the packages go to dist/.
rm -rf build/cpack
mkdir -p dist
rm -f dist/*.deb
(cd build && cpack -G DEB -B "$PWD/cpack")
mv build/cpack/*.deb dist/
ls -1 dist/*.deb
