#!/usr/bin/env bash
# Builds vmharbor and runs one demo task from start to finish: the substitute client starts
# vmharbor in a fresh slot directory, with the VBoxManage stand-in first on PATH and a VirtualBox
# home of its own. The guest (demo/guest.sim, used as the disk image) works through nine steps;
# meanwhile the client suspends and resumes the task and then quits, and the restarted task goes
# on from its last checkpoint. What happens is told live, in plain words; a summary follows.
# Takes about a minute, leaves nothing running and can be run again at once.
#   --real-guest  the disk image is the reference guest (guest/build.sh): a Linux kernel that
#                 the stand-in boots for real under QEMU, reading the floppy and writing through
#                 the shared folder; it counts 60 steps (about 1.5 minutes in all)
#   --qemu        the same reference guest, but vmharbor runs it itself under QEMU
#                 (--hypervisor qemu), with no VirtualBox and no stand-in; the job allows
#                 emulation of the processor, as KVM may not work on the machine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
real_guest=0
qemu=0
for arg in "$@"; do
  case $arg in
    --real-guest) real_guest=1 ;;
    --qemu) real_guest=1; qemu=1 ;;
    *) echo "usage: scripts/demo.sh [--real-guest | --qemu]" >&2; exit 2 ;;
  esac
done
vmharbor_args=()
[ "$qemu" = 1 ] && vmharbor_args=(--hypervisor qemu)

if [ "$real_guest" = 1 ]; then scripts/deps.sh realguest; else scripts/deps.sh; fi
echo "== Building vmharbor, the VBoxManage stand-in and the substitute client"
build=${VMHARBOR_BUILD_DIR:-build}   # the build directory; "build" unless set
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target vmharbor VBoxManage zarvo-client >/dev/null
build=$(cd "$build" && pwd)
bin=$build/bin
picker=$build/demo/pick_image_time
if [ ! -x "$picker" ] || [ demo/pick_image_time.cpp -nt "$picker" ]; then
  mkdir -p "$build/demo"
  c++ -O2 -Wall -Wextra -o "$picker" demo/pick_image_time.cpp
fi

# A fresh slot and VirtualBox home on every run, at a fixed place so the logs are easy to find.
run_dir=$build/demo-run
slot=$run_dir/slot
vbox_home=$run_dir/vbox-home
client_pid=""
narrator_pid=""

# Ends what this demo started: the client (which ends vmharbor), the narrator, and any VM
# process of the stand-in that belongs to this demo's VirtualBox home.
end_demo_processes() {
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    kill -TERM "$client_pid" 2>/dev/null || true
    for _ in $(seq 1 70); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$client_pid" 2>/dev/null || true
  fi
  if [ -n "$narrator_pid" ]; then
    kill -TERM "$narrator_pid" 2>/dev/null || true
    wait "$narrator_pid" 2>/dev/null || true
  fi
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    [ -O "$environ" ] || continue
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "VBOX_USER_HOME=$vbox_home"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}
trap end_demo_processes EXIT
trap 'exit 130' INT TERM

# A previous run's VM processes (if it was killed hard) go before its directories do.
end_demo_processes
rm -rf "$run_dir"
mkdir -p "$slot" "$vbox_home"
if [ "$qemu" = 1 ]; then
  sed 's|</vbox_job>|  <!-- Under QEMU without working KVM the processor may be emulated. -->\n  <allow_software_emulation/>\n</vbox_job>|' \
    demo/vbox_job.xml > "$slot/vbox_job.xml"
else
  cp demo/vbox_job.xml "$slot/vbox_job.xml"
fi
if [ "$real_guest" = 1 ]; then
  echo "== Building the reference guest (guest/build.sh)"
  GUEST_COUNT=60 guest/build.sh "$build/guest-demo" >/dev/null
  cp "$build/guest-demo/guest.iso" "$slot/vm_image.vdi"
else
  cp demo/guest.sim "$slot/vm_image.vdi"
fi
# vmharbor delays its first checkpoint by 0..599 s drawn from the image's modification time;
# this one keeps the delay below ten seconds.
touch -d "@$("$picker" 9)" "$slot/vm_image.vdi"

say() { printf '%s  %s\n' "$(date +%H:%M:%S)" "$*"; }

# The part of a log line between its first "(" and the last ")".
inside() { local t=${1#*(}; printf '%s' "${t%)*}"; }

# Turns lines of the task's log (stderr.txt), of the VM's log (VBox.log, for the guest's own
# lines) and of the client's event log into plain words.
narrate() {
  local line text last_percent=-1 run=0
  while IFS= read -r line; do
    case $line in
      [0-9][0-9]:[0-9][0-9]:[0-9][0-9].*)   # VBox.log: "HH:MM:SS.uuuuuu text"
        case $line in
          *"Guest Log: floppy: "*" lines, digest "*) say "  guest read its init data from the floppy image" ;;
          *"Guest Log: demo guest: "*) say "  guest: ${line#*Guest Log: demo guest: }" ;;
          *"Guest Log: agent: count "*)   # the reference guest: every tenth step
            text=${line#*Guest Log: agent: count }
            [ $((${text%% *} % 10)) = 0 ] && say "  guest: count $text"
            text="" ;;
          *"Guest Log: agent: "*) say "  guest: ${line#*Guest Log: agent: }" ;;
          *"QEMU: started"*) say "  the stand-in runs the guest under QEMU" ;;
        esac
        continue ;;
      [0-9]*-[0-9]*-[0-9]*" "*) text=${line#*): } ;;   # stderr.txt: "date time (pid): text"
      *) text="" ;;
    esac
    if [ -n "$text" ]; then
      case $text in
        "vmharbor ("*"): starting")
          run=$((run + 1)); last_percent=-1
          say "vmharbor started by the client (run $run)" ;;
        "Feature: Checkpoint interval offset"*)
          say "  first checkpoint of this run waits an extra $(inside "$text")" ;;
        "Detected: VirtualBox"*) say "  found VirtualBox (here: the stand-in), $(inside "$text")" ;;
        "Detected: QEMU"*) say "  found QEMU, $(inside "$text")" ;;
        "Disabling QEMU hardware acceleration"*) say "  KVM does not work here: QEMU emulates the processor (many times slower)" ;;
        "Guest Log: agent: count "*)   # the reference guest under QEMU: every tenth step
          text=${text#Guest Log: agent: count }
          [ $((${text%% *} % 10)) = 0 ] && say "  guest: count $text" ;;
        "Guest Log: agent: "*) say "  guest: ${text#Guest Log: agent: }" ;;
        "Status Report: QEMU"*) say "  ${text#Status Report: }" ;;
        "Create VM. ("*) say "  no VM for this task yet: creating and configuring it" ;;
        "Restore from previously saved snapshot.") say "  restoring the VM from its last checkpoint (snapshot)" ;;
        "Restore completed.") say "  restore done: the guest goes on where the checkpoint left it" ;;
        "Starting VM. ("*) say "  starting the VM" ;;
        "Successfully started VM."*) say "  VM is running ($(inside "$text"))" ;;
        "VM state change detected. (old = 'running', new = 'paused')") say "  VM paused: its process is stopped, the clock stands still" ;;
        "VM state change detected. (old = 'paused', new = 'running')") say "  VM running again" ;;
        "Creating new snapshot for VM.") say "  checkpoint: taking a snapshot of the VM" ;;
        "Checkpoint completed.") say "  checkpoint done (vbox_checkpoint.xml records elapsed and CPU time)" ;;
        "Reporting a trickle."*) say "  trickle message from the guest sent to the project ($(inside "$text"))" ;;
        "Powering off VM.") say "  powering off the VM" ;;
        "VM Completion File Detected.") say "  guest wrote its completion file: the job is done" ;;
        "Deregistering VM."*) say "  removing the VM and its files" ;;
        "ERROR:"* | "WARNING:"*) say "  vmharbor: $text" ;;
      esac
      continue
    fi
    case $line in
      *" status_reports "*"<fraction_done>"*)
        local fraction percent
        fraction=${line#*<fraction_done>}
        fraction=${fraction%%</fraction_done>*}
        percent=$(awk -v f="$fraction" 'BEGIN { printf "%d", f * 100 + 0.5 }')
        # A restarted run reports 0 % until it has read the guest's progress file again.
        if [ "$percent" != "$last_percent" ] && { [ "$percent" != 0 ] || [ "$run" -le 1 ]; }; then
          last_percent=$percent
          say "  progress reported to the client: $percent %"
        fi ;;
      *" event action suspend") say "client: the computer is busy, suspending the task" ;;
      *" event action resume") say "client: resuming the task" ;;
      *" event action quit") say "client: the volunteer closes the client, asking the task to quit" ;;
      *" event app_exit "*) say "client: vmharbor has ended (${line##*status=})" ;;
      *" event restart "*) say "client: vmharbor asked to be restarted later (temporary exit); the VM stays registered; restarting now" ;;
      *" event finish_called "*)
        text=${line#*status=}
        say "client: the task has finished with exit status ${text%% *}" ;;
    esac
  done
}

echo "== Running the demo task (slot directory $slot)"
touch "$slot/stderr.txt" "$slot/zarvo_client_log.txt"
started=$(date +%s)
PATH="$bin/sim:$PATH" VBOX_USER_HOME="$vbox_home" \
  "$bin/zarvo-client" --slot "$slot" --settings demo/client.conf -- "$bin/vmharbor" ${vmharbor_args[@]+"${vmharbor_args[@]}"} \
  >"$run_dir/client_output.txt" 2>&1 &
client_pid=$!
# The narrator follows both logs until the client has ended, then reads what is left and stops.
vm_log=$slot/zarvo_$(printf '%s' demo_task_0 | md5sum | cut -c1-16)/Logs/VBox.log
tail -q -n +1 -s 0.2 --pid="$client_pid" -F "$slot/stderr.txt" "$slot/zarvo_client_log.txt" "$vm_log" \
  2>/dev/null | narrate &
narrator_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=""
wait "$narrator_pid" 2>/dev/null || true
narrator_pid=""
ended=$(date +%s)

summary_value() { sed -n "s/^$1=//p" "$slot/zarvo_client_summary.txt" 2>/dev/null | head -n 1; }
checkpoints=$(grep -c 'Checkpoint completed\.' "$slot/stderr.txt" || true)
cpu=$(summary_value last_current_cpu_time)
echo
echo "== Summary"
echo "  outcome:          $(summary_value outcome), exit status $(summary_value exit_status)" \
     "($(summary_value runs) runs of vmharbor)"
echo "  elapsed time:     $((ended - started)) s"
echo "  CPU time:         $(awk -v c="${cpu:-0}" 'BEGIN { printf "%.2f", c }') s (as last reported to the client)"
echo "  checkpoints:      $checkpoints"
echo "  trickles sent:    $(summary_value trickles_kept)"
echo "  task log:         $slot/stderr.txt"
echo "  client's log:     $slot/zarvo_client_log.txt (summary: $slot/zarvo_client_summary.txt)"
if [ "$qemu" = 1 ]; then
  echo "  QEMU's console:   the task log's \"Guest Log:\" lines (the VM's folder in the slot is gone with the VM)"
else
  echo "  VBoxManage calls: $vbox_home/sim-commands.log"
fi
exit "$status"
