#!/usr/bin/env bash
# Takes the pictures of the HTML report's waterfall in docs/, one per faulty
# simulated track:
#   docs/waterfall-long-download.png  wrong Content-Range starts on a 300 MB track:
#                                     the full download's stretch is cut short
#   docs/waterfall-short-bodies.png   seek answers that end after 100 bytes
#   docs/waterfall-stalled-body.png   bodies that stall: the time-outs in red
# Each run of ovseektest against ovsim happens inside a private network
# namespace; headless Chromium renders the chart alone (the report's style and
# its SVG) from a file:// URL, with its background traffic switched off.
# Builds with the CMake preset release into build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="$root/build/release"

if [ "${1:-}" != --inside ]; then
  cmake --preset release
  cmake --build --preset release --target ovseektest ovsim
  command -v chromium >/dev/null || { echo "chromium is not installed (scripts/setup.sh)" >&2; exit 1; }
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net --fork "$0" --inside
  fi
  exec unshare --user --map-root-user --net --fork "$0" --inside
fi

ip link set lo up
work=$(mktemp -d)
sim=
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# picture NAME TRACK-LINE [RUNNER OPTIONS...]
picture() {
  local name=$1 track=$2
  shift 2
  "$build/sim/ovsim" --address 127.0.0.2 --no-ssdp --track "$track" >"$work/sim.log" 2>&1 &
  sim=$!
  timeout 10 sh -c "until grep -q READY '$work/sim.log'; do sleep 0.1; done"
  "$build/cli/ovseektest" --host 127.0.0.2 --quiet --html "$work/$name.html" "$@" >/dev/null || true
  kill "$sim"
  wait "$sim" || true
  sim=
  # The chart alone: the report's style sheet and its SVG.
  {
    echo '<!DOCTYPE html><html><head><meta charset="utf-8"><style>'
    awk '/<style>/{on=1; sub(/.*<style>/, "")} on && /<\/style>/{sub(/<\/style>.*/, ""); print; on=0} on' \
      "$work/$name.html"
    echo 'body { margin: 8px; }</style></head><body>'
    awk '/<svg /{on=1} on{print} /<\/svg>/{on=0}' "$work/$name.html"
    echo '</body></html>'
  } >"$work/$name-chart.html"
  local size
  size=$(grep -o '<svg [^>]*id="timing-chart" width="[0-9]*" height="[0-9]*"' "$work/$name.html" |
    sed 's/.*width="\([0-9]*\)" height="\([0-9]*\)"/\1 \2/')
  set -- $size
  HOME="$work/home" chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
    --user-data-dir="$work/profile" --window-size=$(($1 + 16)),$(($2 + 16)) \
    --screenshot="$root/docs/waterfall-$name.png" "file://$work/$name-chart.html" >/dev/null 2>&1
  echo "Written: docs/waterfall-$name.png"
}

picture long-download "1001|Audio|300000000|200|wrong-range-start|Harbour Lights" \
  --checks ranges,parallel
picture short-bodies "1002|Audio|10000000|200|short-seek-body|Night Train" --checks ranges,parallel
picture stalled-body "1003|Audio|10000000|200|stall-body|Slow River"
