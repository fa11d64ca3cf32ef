#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent and quiet: apt is only touched when a package is missing.
set -euo pipefail

packages=(
  # toolchain and test tools
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libsodium-dev libboost-dev libyaml-cpp-dev nlohmann-json3-dev zlib1g-dev libcli11-dev
  libmsgpack-cxx-dev
  # the Linux web-view shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # running the window without a display, and looking at it
  xvfb xauth dbus dbus-x11 libgl1-mesa-dri xdg-utils imagemagick xdotool python3-gi gir1.2-glib-2.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # apt's output is shown only when something fails.
  log=$(mktemp)
  if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
