#!/bin/sh
# The Debian package: made with cpack from the build folder $1 into a
# temporary folder, unpacked into a temporary root with dpkg -x, and run from
# there. The programs link Qt and libcurl from the system: no library path is
# set for them.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

cmake --build "$build" --target ovseektest OVServerTester ovsim >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/ovservertester_*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
for runtime in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libcurl4; do
  case "$depends" in
  *"$runtime "*) ;;
  *) echo "Depends lacks $runtime: $depends"; exit 1 ;;
  esac
done

dpkg -x "$deb" "$work/root"
for file in usr/bin/ovseektest usr/bin/OVServerTester usr/bin/ovsim; do
  test -x "$work/root/$file" || { echo "missing $file"; exit 1; }
done
test -f "$work/root/usr/share/applications/ovservertester.desktop" || { echo "no desktop entry"; exit 1; }
test -f "$work/root/usr/share/icons/hicolor/scalable/apps/ovservertester.svg" || { echo "no icon"; exit 1; }
# Nothing of the build folder is referenced by the installed programs.
if grep -q "$build" "$work/root/usr/bin/ovseektest"; then
  echo "ovseektest refers to the build folder"; exit 1
fi

version=$(env -u LD_LIBRARY_PATH "$work/root/usr/bin/ovseektest" --version)
echo "$version"
test "$version" = "ovseektest $2"
