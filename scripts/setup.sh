#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running the tester need
# (with package names as arguments: those instead, see setup-screenshots.sh).
# Does nothing when all of them are already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl1-mesa-dev
  libcurl4-openssl-dev curl zlib1g-dev
  googletest libgtest-dev
  clang libclang-rt-14-dev clang-format
  iproute2 util-linux procps
  fonts-dejavu-core
  chromium nginx-light
  minidlna gerbera
)
# Media servers the tests start themselves, inside a private network namespace;
# their system services must not run (they would share files on the network).
media_services=(minidlna gerbera)
if [ $# -gt 0 ]; then
  packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: these Debian packages are missing and there is no sudo to install them:" >&2
    echo "  ${missing[*]}" >&2
    echo "Ask an administrator to run, once:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    echo "and then stop and disable the services of the media servers among them" >&2
    echo "(systemctl disable --now minidlna gerbera): the tests start their own." >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"

# Debian starts and enables the media servers' services on installation. Stop
# and disable the ones installed just now; a server the user had installed
# before is the user's and is left as it was.
for service in "${media_services[@]}"; do
  [[ " ${missing[*]} " == *" $service "* ]] || continue
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now "$service" || true
  elif command -v service >/dev/null 2>&1 && [ -x "/etc/init.d/$service" ]; then
    "${sudo_cmd[@]}" service "$service" stop || true
    if command -v update-rc.d >/dev/null 2>&1; then
      "${sudo_cmd[@]}" update-rc.d "$service" disable || true
    fi
  fi
done
