#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and starts the tester
# together with the simulated Orvane server in a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release
cmake --build --preset release
exec ./scripts/demo.sh "$PWD/build/release"
