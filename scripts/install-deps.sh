#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present. Run as root (or with sudo) on Debian 12.
set -euo pipefail

packages=(
  cmake make g++ pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  # The Windows build: the cross compiler (posix threads), its headers and
  # libraries, Wine to run the tests and the simulated game, and the
  # GoogleTest source the Windows build compiles.
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 googletest
  # The Lua runtimes the Lua tests load by path, and their headers for the
  # layout checks.
  liblua5.1-0 liblua5.2-0 liblua5.3-0 liblua5.4-0 libluajit-5.1-2
  liblua5.1-0-dev liblua5.2-dev liblua5.3-dev liblua5.4-dev libluajit-5.1-dev
  # scripts/apt-source.sh: unpacking Debian source packages (dpkg-source),
  # checking their signatures (gpgv) and serialising runs (flock).
  dpkg-dev gpgv util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
