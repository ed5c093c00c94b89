#!/usr/bin/env bash
# Takes the README's pictures and report excerpt:
#   docs/screenshot-dialog.png  the server selection listing the simulated server
#   docs/screenshot-main.png    the main window after a run of the whole suite
#   docs/report-excerpt.txt     the head of that run's saved report (test 1 and 2.1)
# The picture program (tests/e2e/Screenshots.cpp) enters a private network
# namespace of its own, starts the simulated server there and goes through the
# program's start-up, so the search never leaves this machine. It runs under a
# virtual X server (Xvfb), or on Qt's offscreen platform where Xvfb is missing.
# scripts/setup-screenshots.sh installs the virtual X server.
# Builds with the CMake preset release into build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="$root/build/release"

cmake --preset release
cmake --build --preset release --target e2e_screenshots

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program=("$build/tests/e2e/e2e_screenshots" "$work/dialog.png" "$work/main.png" "$work/report.txt")
if command -v xvfb-run >/dev/null; then
  # Inside its network namespace the program reaches the X server through the
  # socket file in /tmp/.X11-unix (abstract sockets stay behind).
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "${program[@]}"
else
  QT_QPA_PLATFORM=offscreen "${program[@]}"
fi

mkdir -p "$root/docs"
cp "$work/dialog.png" "$root/docs/screenshot-dialog.png"
cp "$work/main.png" "$root/docs/screenshot-main.png"
# The report's lines end with CR LF; the excerpt is for reading on the web.
tr -d '\r' <"$work/report.txt" | sed -n '1,/^Test result: Time seek supported/p' \
  >"$root/docs/report-excerpt.txt"
echo "Written: docs/screenshot-dialog.png docs/screenshot-main.png docs/report-excerpt.txt"
