#!/usr/bin/env bash
# A batch of many tracks against the simulated server: wall time, time per
# track and the peak resident size of ovseektest over the whole batch.
#
#   bench/batch/batch-bench.sh [BUILD_DIR] [TRACKS] [SIZE_BYTES] [DURATION_S]
#
# Defaults: build/release, 100 tracks of 2 000 000 bytes and 200 seconds
# (long enough for every test to run, small enough for a quick batch).
# The server listens on 127.0.13.1 without UPnP answers: nothing leaves
# loopback. Needs /usr/bin/time (package "time").
set -euo pipefail
build=${1:-build/release}
count=${2:-100}
size=${3:-2000000}
duration=${4:-200}
addr=127.0.13.1

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The tracks file: COUNT well-behaved tracks.
{
  echo "# KEY|MEDIATYPE|SIZE|DURATION|BEHAVIOURS|NAME"
  for i in $(seq 1 "$count"); do
    echo "$((10000 + i))|Audio|$size|$duration|well-behaved|Bench track $i"
  done
} > "$work/tracks.txt"

"$build/sim/ovsim" --address "$addr" --no-ssdp --tracks "$work/tracks.txt" > "$work/sim.log" 2>&1 &
sim_pid=$!
timeout 10 sh -c "until grep -q READY '$work/sim.log'; do sleep 0.1; done"

start=$(date +%s.%N)
set +e
/usr/bin/time -f "%M %e" -o "$work/time.txt" \
  "$build/cli/ovseektest" --host "$addr" --all-tracks --out "$work/out" --quiet
status=$?
set -e
end=$(date +%s.%N)

read -r peak_kib elapsed < "$work/time.txt"
rows=$(grep -c '"host"' "$work/out/summary.json" || true)
disk=$(du -sk "$work/out" | cut -f1)
awk -v n="$count" -v t="$(echo "$end - $start" | bc)" -v kib="$peak_kib" -v st="$status" \
    -v rows="$rows" -v disk="$disk" -v size="$size" -v dur="$duration" 'BEGIN {
  printf "tracks %d (%d bytes, %g s each), exit status %d, rows in summary.json %d\n", n, size, dur, st, rows
  printf "wall time %.2f s, %.1f ms per track\n", t, 1000 * t / n
  printf "peak RSS of ovseektest %.1f MiB\n", kib / 1024
  printf "output folder %.1f MiB (%.1f KiB per track)\n", disk / 1024, disk / n
}'
