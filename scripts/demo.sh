#!/usr/bin/env bash
# Starts the tester together with the simulated Orvane server inside a private
# network namespace, so that the UPnP search and every request stay on this
# machine. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
build=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/release"}
tester="$build/app/OVServerTester"
sim="$build/sim/ovsim"

if [ -z "${OVT_IN_NAMESPACE:-}" ]; then
  export OVT_IN_NAMESPACE=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net "$0" "$build"
  else
    exec unshare --user --map-root-user --net "$0" "$build"
  fi
fi

# Inside the namespace: only a loopback interface, brought up for multicast.
ip link set lo up
ip link set lo multicast on

log=$(mktemp)
"$sim" --address 127.0.0.1 >"$log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do
  grep -q '^READY' "$log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
echo "Simulated Orvane server running on 127.0.0.1 (media 52100, web service 52199)."
"$tester"
