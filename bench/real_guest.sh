#!/usr/bin/env bash
# What one task with a real guest costs: builds the reference guest (guest/build.sh), runs one task
# with it under the substitute client (the stand-in boots it under QEMU's emulation), and prints
# one line: the guest's boot time, vmharbor's own CPU time per monitoring pass, and the VM's CPU
# time as vmharbor reported it to the client (QEMU's process tree). Not part of the test suite.
#   bench/real_guest.sh [--build-dir DIR] [--count N]
# The build directory defaults to build-bench/; the guest counts N steps (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-bench
count=40
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    *) echo "usage: bench/real_guest.sh [--build-dir DIR] [--count N]" >&2; exit 2 ;;
  esac
done
scripts/deps.sh realguest
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target vmharbor VBoxManage zarvo-client -j "$(nproc)" >/dev/null
bin=$(cd "$build_dir/bin" && pwd)
GUEST_COUNT=$count guest/build.sh "$build_dir/guest-bench" >/dev/null

slot=$(mktemp -d) home=$(mktemp -d)
client_pid=
cleanup() {
  if [ -n "$client_pid" ]; then kill -TERM "$client_pid" 2>/dev/null || true; fi
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "VBOX_USER_HOME=$home"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$slot" "$home"
}
trap cleanup EXIT
cp demo/vbox_job.xml "$slot/vbox_job.xml"
cp "$build_dir/guest-bench/guest.iso" "$slot/vm_image.vdi"

# vmharbor's own run time: the sum over its threads (user and system, children excluded), in
# nanoseconds, sampled until it ends.
own_ns() {
  local total=0 t ns
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns _ < "$t" 2>/dev/null || continue
    total=$((total + ns))
  done
  echo "$total"
}

PATH="$bin/sim:$PATH" VBOX_USER_HOME=$home HOME=$home \
  "$bin/zarvo-client" --slot "$slot" --set checkpoint_period=3600 -- "$bin/vmharbor" >/dev/null 2>&1 &
client_pid=$!
vmharbor_pid= own=0
while kill -0 "$client_pid" 2>/dev/null; do
  [ -n "$vmharbor_pid" ] || vmharbor_pid=$(pgrep -P "$client_pid" -x vmharbor || true)
  if [ -n "$vmharbor_pid" ] && [ -d "/proc/$vmharbor_pid" ]; then
    sample=$(own_ns "$vmharbor_pid")
    [ "$sample" -gt "$own" ] && own=$sample
  fi
  sleep 0.2
done
wait "$client_pid" || true
client_pid=

summary() { sed -n "s/^$1=//p" "$slot/zarvo_client_summary.txt" | head -n 1; }
passes=$(grep -c '"showvminfo"' "$home/sim-commands.log" || true)
# The boot: from the VM process's start (VBox.log's time stamps) to the agent's first line.
boot=$(sed -n 's/^\([0-9:.]*\) .*agent: booted$/\1/p' "$slot/VBox.log" | head -n 1 |
       awk -F: '{ printf "%.1f", $1 * 3600 + $2 * 60 + $3 }')
awk -v boot="${boot:-?}" -v own="$own" -v passes="$passes" -v vm="$(summary last_current_cpu_time)" \
    -v status="$(summary exit_status)" -v elapsed="$(summary elapsed)" 'BEGIN {
  printf "real guest: boot %s s; vmharbor %.2f ms CPU per pass over %d passes; VM %.1f s CPU in %.0f s; exit status %s\n",
         boot, passes ? own / passes / 1e6 : 0, passes, vm, elapsed, status
}'
