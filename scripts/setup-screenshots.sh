#!/usr/bin/env bash
# Optional: installs what only scripts/screenshots.sh needs beyond scripts/setup.sh,
# a virtual X server (xvfb-run wants xauth). Without it the pictures are taken
# on Qt's offscreen platform.
set -euo pipefail
exec "$(dirname "$0")/setup.sh" xvfb xauth
