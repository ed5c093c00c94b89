#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the tester and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release
cmake --build --preset release
exec ./build/release/app/OVServerTester "$@"
