#!/usr/bin/env bash
# Installs with apt what the named stages of scripts/test.sh need and the
# machine lacks (Debian). Without arguments: what building and the normal
# tests need (cmake, g++, GoogleTest).
#   scripts/deps.sh [build] [asan] [tsan] [fuzz] [m32] [realguest]
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# QMP, the QEMU controller's protocol, is JSON: read with the header-only JSON library.
[ -e /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
for stage in "$@"; do
  case "$stage" in
    build)
      # xmllint checks the job file's schema against the example jobs.
      command -v xmllint >/dev/null || need+=(libxml2-utils)
      # man shows the installed manual pages in the install test.
      command -v man >/dev/null || need+=(man-db)
      # The QEMU controller's tests run QEMU (with no guest to boot).
      command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
      command -v qemu-img >/dev/null || need+=(qemu-utils)
      ;;
    asan|tsan) ;;
    fuzz)
      # libFuzzer ships in compiler-rt, beside clang's sanitizer runtimes.
      if ! command -v clang++ >/dev/null; then
        need+=(clang libclang-rt-dev)
      else
        resource_dir=$(clang++ -print-resource-dir)
        [ -e "$resource_dir/lib/linux/libclang_rt.fuzzer-x86_64.a" ] || need+=(libclang-rt-dev)
      fi
      ;;
    m32)
      # A 32-bit C++ toolchain and C library; GoogleTest is built from its sources there.
      echo 'int main() { return 0; }' > /tmp/vmharbor-m32-probe.$$.cpp
      g++ -m32 /tmp/vmharbor-m32-probe.$$.cpp -o /tmp/vmharbor-m32-probe.$$ >/dev/null 2>&1 || need+=(g++-multilib)
      rm -f /tmp/vmharbor-m32-probe.$$.cpp /tmp/vmharbor-m32-probe.$$
      [ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
      ;;
    realguest)
      # The emulator, and what guest/build.sh builds the reference guest from.
      command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
      command -v qemu-img >/dev/null || need+=(qemu-utils)
      ls /boot/vmlinuz-* >/dev/null 2>&1 || need+=(linux-image-amd64)
      [ -x /bin/busybox ] && ! readelf -d /bin/busybox 2>/dev/null | grep -q NEEDED || need+=(busybox-static)
      command -v cpio >/dev/null || need+=(cpio)
      command -v gzip >/dev/null || need+=(gzip)
      command -v grub-mkrescue >/dev/null || need+=(grub-common)
      [ -d /usr/lib/grub/i386-pc ] || need+=(grub-pc-bin)
      command -v xorriso >/dev/null || need+=(xorriso)
      command -v mformat >/dev/null || need+=(mtools)
      ;;
    *) echo "deps.sh: unknown stage $stage" >&2; exit 2 ;;
  esac
done
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${need[@]}"
