#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Every C++ file in the form .clang-format gives.
find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
# Release build, warnings as errors, and every test.
cmake --preset release -DOVT_WERROR=ON
cmake --build --preset release
ctest --preset release
# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
# The tests that start threads (the sink gate, web-service queries, the
# search thread, the parallel group, batches) under ThreadSanitizer: only
# their programs are built (the preset's targets), only they run.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
# The fuzzers (the XML reader's, the discovery readers', the ContentDirectory
# readers' and the protocol readers'), each for a bounded time on a copy of
# its seed corpus.
if [ -x fuzz/run-ci.sh ]; then
  ./fuzz/run-ci.sh
fi
