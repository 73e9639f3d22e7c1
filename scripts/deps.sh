#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Korvanex need,
# but only those that are missing, so a second run costs a few dpkg queries.
# Usage: scripts/deps.sh run|package|test (package: also what building the .deb needs; test:
# everything, the package checks included)
set -euo pipefail
mode=${1:-run}

build_pkgs=(build-essential cmake ninja-build pkg-config gettext
  libwxgtk3.2-dev libssh-dev libserialport-dev libcurl4-openssl-dev nlohmann-json3-dev
  libzip-dev libicu-dev libsecret-1-dev libssl-dev libpango1.0-dev
  fonts-dejavu-core fonts-noto-cjk librsvg2-bin imagemagick)
# cpack's DEB generator finds the executables with file and their dependencies with dpkg-shlibdeps.
package_pkgs=(file dpkg-dev)
test_pkgs=(desktop-file-utils libgtest-dev libgmock-dev xvfb xauth x11-utils x11-apps xdotool
  openssh-server openssh-client socat adb gnome-keyring dbus dbus-x11 libsecret-tools python3-dbus python3-paramiko
  clang libclang-rt-dev procps
  dropbear-bin busybox openssh-sftp-server util-linux systemd gdb)
# dropbear-bin, busybox and openssh-sftp-server: the simulated boards (../shared/board-sim) the
# remote features are tested against; systemd: systemd-analyze verify checks generated units;
# gdb: a GUI test that hangs is reported with every thread's stack.

pkgs=("${build_pkgs[@]}")
[ "$mode" = package ] && pkgs+=("${package_pkgs[@]}")
[ "$mode" = test ] && pkgs+=("${package_pkgs[@]}" "${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
