#!/usr/bin/env bash
# One entry for set-up: installs what is missing, builds, then starts the
# application ("start") or runs every test ("test").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_debian() {
  local want=() pkg
  while read -r pkg; do
    [ -z "$pkg" ] || [ "${pkg#\#}" != "$pkg" ] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || want+=("$pkg")
  done < tools/debian-packages.txt
  # A node that came from elsewhere (with its own npm) is kept as it is.
  command -v node >/dev/null && command -v npm >/dev/null || want+=(nodejs npm)
  if [ ${#want[@]} -gt 0 ]; then
    echo "Installing Debian packages: ${want[*]}"
    sudo_ apt-get -o DPkg::Lock::Timeout=600 update -q
    sudo_ env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${want[@]}"
  fi
}

install_npm() {
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
}

configure() { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; }
build() {
  configure
  cmake --build build -j "$(nproc)"
}

case "${1:-}" in
  start) install_debian; install_npm; build; exec build/host/bildkartothek ;;
  test) install_debian; install_npm; build; exec tools/test-all.sh ;;
  build) install_debian; install_npm; build ;;
  configure) configure ;;  # the build folder as every command sets it up (bench/run.sh)
  *) echo "usage: tools/dev.sh start|test|build|configure" >&2; exit 2 ;;
esac
