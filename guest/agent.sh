#!/bin/sh
# The reference guest's agent, run by the kernel as the first process (/init). In order:
# the basics, the modules, the shared folder, the init data from the floppy, the work with its
# reports to the host, the completion file, power-off. Every file for the host is written under
# another name and renamed into place, so the host never reads half a file.
# The project's own files (guest/build.sh GUEST_FILES=DIR) are in /opt/project.
export PATH=/bin:/opt/project
. /etc/agent.conf

# -- The basics. The log goes to the serial console, which the VM's log shows line by line.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
log() { echo "agent: $*" > /dev/ttyS0; }
log "booted"

# -- Modules: loaded with everything they need first, as modules.dep lists it.
loaded=" "
load_module() {  # load_module <name>
  local path deps dep
  path=$(grep -E "(^|/)$1\.ko:" /lib/modules/modules.dep | cut -d: -f1)
  [ -n "$path" ] || { log "no module $1"; return 1; }
  case "$loaded" in *" $path "*) return 0 ;; esac
  deps=$(grep -E "^$path:" /lib/modules/modules.dep | cut -d: -f2)
  for dep in $deps; do load_module "$(basename "$dep" .ko)" || return 1; done
  insmod "/lib/modules/$path" 2>/dev/null || grep -q "^$(basename "$path" .ko | tr - _) " /proc/modules || return 1
  loaded="$loaded$path "
}

# -- The shared folder ("shared"). VirtualBox (PCI vendor 80ee) shares it with vboxsf, which
# stays mounted. QEMU, the test suite's hypervisor, shares it with virtio 9p; QEMU cannot save
# a VM while a 9p export is mounted, so there the share is mounted only while files are
# exchanged, and snapshots happen in between.
SHARE=shared
if grep -qs 0x80ee /sys/bus/pci/devices/*/vendor; then
  share_kind=vboxsf
  load_module vboxsf && mount -t vboxsf "$SHARE" /shared || share_kind=none
else
  share_kind=9p
  { load_module virtio_pci && load_module 9pnet_virtio && load_module 9p &&
    mount -t 9p -o trans=virtio,version=9p2000.L "$SHARE" /shared && umount /shared; } || share_kind=none
fi
# Without the shared folder nothing the guest writes reaches the host: files would land in the
# guest's own memory. The agent says so and stops (a job without vmharbor's shared directory has
# no use for this guest).
if [ "$share_kind" = none ]; then
  log "cannot mount the shared folder '$SHARE': no file can reach the host; stopping"
  sync
  poweroff -f
fi
share_open() { [ "$share_kind" = vboxsf ] || mount -t 9p -o trans=virtio,version=9p2000.L "$SHARE" /shared; }
share_close() { [ "$share_kind" = vboxsf ] || umount /shared; }
put_file() {  # put_file <name> <text>: writes a file for the host in the shared folder
  printf '%s\n' "$2" > "/shared/.$1.new" && mv "/shared/.$1.new" "/shared/$1"
}

# -- The init data: the host writes it into the floppy's host-to-guest area (bytes 0-14334,
# up to the first zero byte) and then sets the flag at byte 28670. The floppy is read past
# the guest's caches (iflag=direct), because the host changes it under the running guest.
load_module floppy || log "cannot load the floppy driver"
floppy_flag() {  # floppy_flag <offset>: the value of a flag byte
  dd if=/dev/fd0 bs=512 skip=55 count=1 iflag=direct 2>/dev/null | dd bs=1 skip=$(($1 - 28160)) count=1 2>/dev/null | od -An -tu1 | tr -d ' '
}
floppy_read() {  # the host-to-guest message, on standard output
  dd if=/dev/fd0 bs=512 count=28 iflag=direct 2>/dev/null | head -c 14335 | tr -d '\000'
}
floppy_send() {  # floppy_send <text>: answers through the guest-to-host area and its flag
  { printf '%s' "$1" | head -c 14334; head -c 14335 /dev/zero; } | head -c 14335 |
    dd of=/dev/fd0 bs=1 seek=14335 conv=notrunc 2>/dev/null &&
    printf '\001' | dd of=/dev/fd0 bs=1 seek=28671 conv=notrunc 2>/dev/null && sync
}
# The host writes the message each time the guest boots afresh, once the VM is online: a guest
# booted again later that looks before then finds the earlier run's message with its flag taken,
# and uses it after a short look.
# A VM without a floppy (a job without enable_floppyio) gets no init data: no waiting for it.
if dd if=/dev/fd0 bs=512 count=1 iflag=direct of=/dev/null 2>/dev/null; then
  waited=0
  until [ "$(floppy_flag 28670)" = 1 ]; do
    if [ "$waited" -ge 3 ] && [ -n "$(floppy_read | head -c 1)" ]; then break; fi
    if [ "$waited" -ge 600 ]; then log "no init data on the floppy"; break; fi
    sleep 1
    waited=$((waited + 1))
  done
  floppy_read > /tmp/init_data.xml
  # Only the size goes to the log: the init data holds the volunteer's account key.
  log "init data: $(wc -c < /tmp/init_data.xml) bytes from the floppy"
  # Taken: clear the flag (a read-only floppy keeps it, which does no harm).
  printf '\000' | dd of=/dev/fd0 bs=1 seek=28670 conv=notrunc 2>/dev/null
else
  log "no floppy (the job has no enable_floppyio): no init data"
  : > /tmp/init_data.xml
fi

# -- The work, one step at a time; between steps the fraction done (and a trickle message when
# the work has one) go to the host.
. /bin/work
while work_step; do
  trickle=$(work_trickle)
  share_open
  put_file "$FRACTION_FILE" "$WORK_FRACTION"
  [ -z "$trickle" ] || put_file "$TRICKLE_FILE" "$trickle"
  share_close
done

# -- Done: the completion file, then power off. Its first line is the work's status (WORK_STATUS,
# 0 unless the work set another: the task then ends with status 1), its second the notice flag,
# then the work's message (WORK_MESSAGE), which the task's log shows.
WORK_STATUS=${WORK_STATUS:-0}
share_open
[ "$WORK_STATUS" != 0 ] || put_file "$FRACTION_FILE" 1
put_file "$COMPLETION_FILE" "$(printf '%s\n0\n%s' "$WORK_STATUS" "${WORK_MESSAGE:-}")"
share_close
log "work done (status $WORK_STATUS), powering off"
sync
poweroff -f
