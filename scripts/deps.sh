#!/usr/bin/env bash
# Installs the build tools this project needs when they are missing (Debian).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ "${VMHARBOR_WANT_M32:-0}" = 1 ] && [ ! -e /usr/lib32/libstdc++.so.6 ] && ! ls /usr/lib/gcc/x86_64-linux-gnu/*/32/libstdc++.a >/dev/null 2>&1; then
  need+=(g++-multilib)
fi
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo apt-get update -q
$sudo apt-get install -y -q "${need[@]}"
