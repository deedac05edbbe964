#!/usr/bin/env bash
# Builds the reference guest from Debian packages only (linux-image-amd64, busybox-static,
# cpio, gzip; grub-pc-bin, grub-common, xorriso and mtools for the ISO):
#   <out>/vmlinuz        the distribution's kernel
#   <out>/initrd.gz      busybox, the agent (/init), the work and the modules the agent loads
#   <out>/guest.iso      a bootable image (BIOS, GRUB) of both; it boots as a DVD and, being a
#                        hybrid image, also as a hard disk: ship it as vm_isocontext.iso
#                        (enable_isocontextualization)
#   <out>/guest.vdi      the same image as a VirtualBox disk (qemu-img convert, from qemu-utils):
#                        ship it as vm_image.vdi (the job without enable_isocontextualization)
#   <out>/agent.conf     the agent's settings, as baked in (the file names it writes)
# Usage: guest/build.sh [<out dir, default build/guest>]
# Settings, from the environment (baked into the image):
#   GUEST_COUNT  steps of the example work (default 40), GUEST_STEP  increments per step (default 20000)
#   GUEST_WORK   a shell script to run in place of the example work (see docs/guide.md)
#   GUEST_FILES  a directory of the project's own files (programs, data), copied into the guest's
#                /opt/project, which is on the agent's PATH
#   GUEST_FRACTION_FILE, GUEST_TRICKLE_FILE, GUEST_COMPLETION_FILE  the names of the files the
#                agent writes into the shared folder (default progress.txt, report.txt, done.txt)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-build/guest}
mkdir -p "$out"
out=$(cd "$out" && pwd)

kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$kernel" ] || { echo "guest/build.sh: no kernel in /boot (apt-get install linux-image-amd64)" >&2; exit 1; }
version=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$version
[ -f "$moddir/modules.dep" ] || { echo "guest/build.sh: $moddir/modules.dep is missing" >&2; exit 1; }
# busybox-static's binary: the initramfs has no C library for a dynamic one.
busybox=/bin/busybox
if [ ! -x "$busybox" ] || readelf -d "$busybox" 2>/dev/null | grep -q NEEDED; then
  echo "guest/build.sh: $busybox is not a static busybox (apt-get install busybox-static)" >&2
  exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,shared,etc}
cp "$busybox" "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
done

# The modules the agent or the work may load (the floppy, the shared folder under VirtualBox and
# under QEMU, the network adapter both give the VM), with everything they need; modules.dep goes
# along so that they load in dependency order.
wanted="floppy vboxguest vboxsf 9p 9pnet_virtio virtio_pci e1000"
declare -A copied=()
copy_module() {  # copy_module <path relative to the module folder>
  local rel=$1 line dep
  [ -n "${copied[$rel]:-}" ] && return
  copied[$rel]=1
  mkdir -p "$root/lib/modules/$(dirname "$rel")"
  case "$rel" in
    *.ko) cp "$moddir/$rel" "$root/lib/modules/$rel" ;;
    *.ko.xz) xz -dc "$moddir/$rel" > "$root/lib/modules/${rel%.xz}" ;;
    *) echo "guest/build.sh: unexpected module file $rel" >&2; exit 1 ;;
  esac
  line=$(grep -E "^$rel:" "$moddir/modules.dep")
  for dep in ${line#*:}; do copy_module "$dep"; done
}
for name in $wanted; do
  rel=$(grep -E "/$name\.ko(\.xz)?:" "$moddir/modules.dep" | head -n 1 | cut -d: -f1)
  [ -n "$rel" ] || { echo "guest/build.sh: the kernel has no module $name" >&2; exit 1; }
  copy_module "$rel"
done
for rel in "${!copied[@]}"; do
  grep -E "^$rel:" "$moddir/modules.dep" | sed 's/\.ko\.xz/.ko/g'
done > "$root/lib/modules/modules.dep"

install -m 0755 "$here/agent.sh" "$root/init"
install -m 0755 "${GUEST_WORK:-$here/work.sh}" "$root/bin/work"
if [ -n "${GUEST_FILES:-}" ]; then
  [ -d "$GUEST_FILES" ] || { echo "guest/build.sh: GUEST_FILES=$GUEST_FILES is not a directory" >&2; exit 1; }
  mkdir -p "$root/opt/project"
  cp -a "$GUEST_FILES"/. "$root/opt/project/"
fi
cat > "$root/etc/agent.conf" <<CONF
# Written by guest/build.sh.
WORK_COUNT=${GUEST_COUNT:-40}
WORK_STEP=${GUEST_STEP:-20000}
# The host's file names (vbox_job.xml: fraction_done_filename, trickle_trigger_file,
# completion_trigger_file).
FRACTION_FILE=${GUEST_FRACTION_FILE:-progress.txt}
TRICKLE_FILE=${GUEST_TRICKLE_FILE:-report.txt}
COMPLETION_FILE=${GUEST_COMPLETION_FILE:-done.txt}
CONF
cp "$root/etc/agent.conf" "$out/agent.conf"

cp "$kernel" "$out/vmlinuz"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0 | gzip -9) > "$out/initrd.gz"

if command -v grub-mkrescue >/dev/null; then
  iso=$(mktemp -d)
  mkdir -p "$iso/boot/grub"
  cp "$out/vmlinuz" "$out/initrd.gz" "$iso/boot/"
  cat > "$iso/boot/grub/grub.cfg" <<'CFG'
set timeout=0
menuentry "reference guest" {
  linux /boot/vmlinuz console=ttyS0 quiet loglevel=3 panic=-1
  initrd /boot/initrd.gz
}
CFG
  grub-mkrescue -o "$out/guest.iso" "$iso" >/dev/null 2>&1 || {
    rm -rf "$iso"
    echo "guest/build.sh: grub-mkrescue failed" >&2
    exit 1
  }
  rm -rf "$iso"
else
  echo "guest/build.sh: grub-mkrescue is missing (grub-pc-bin, xorriso, mtools): no guest.iso" >&2
  exit 1
fi
made="$out/guest.iso"
if command -v qemu-img >/dev/null; then
  qemu-img convert -f raw -O vdi "$out/guest.iso" "$out/guest.vdi"
  made="$made, $out/guest.vdi"
else
  echo "guest/build.sh: qemu-img is missing (qemu-utils): no guest.vdi" >&2
fi
echo "guest/build.sh: kernel $version, $(du -k "$out/initrd.gz" | cut -f1) KB initramfs, $made"
