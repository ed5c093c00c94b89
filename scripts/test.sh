#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release
cmake --build --preset release
ctest --preset release
# The fuzzers (the XML reader's and the discovery readers'), each for a
# bounded time on a copy of its seed corpus.
if [ -x fuzz/run-ci.sh ]; then
  ./fuzz/run-ci.sh
fi
