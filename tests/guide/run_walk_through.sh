#!/usr/bin/env bash
# Runs the commands of the guide's walk-through as a reader would: in a checkout (here the
# source's docs/ and demo/ beside this build as build/), in one shell, in order. The first
# command, the build, is not run again: the test checks that it names the programs this build
# has made. Then it checks what the guide says the reader will see, and that the example files
# the guide shows are the ones in docs/examples/.
#   run_walk_through.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
guide=$source/docs/guide.md
work=$(mktemp -d)
checkout=$work/checkout
# The walk-through's own temporary directories go here, so that they can be checked and removed.
export TMPDIR=$work/tmp
mkdir -p "$checkout" "$TMPDIR"

end_leftovers() {
  # VM processes of the stand-in that a failed run may have left, by their VirtualBox home.
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    [ -O "$environ" ] || continue
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -q "^VBOX_USER_HOME=$TMPDIR/"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap end_leftovers EXIT

# The fenced blocks between the walk-through's markers: block N of language L goes to
# $work/block.N.L, without the indentation of the list item it stands in.
awk -v dir="$work" '
  /<!-- walk-through: start -->/ { on = 1; next }
  /<!-- walk-through: end -->/ { on = 0 }
  !on { next }
  /^ *```/ {
    if (!inside) { inside = 1; n++; lang = $0; sub(/^ *```/, "", lang); if (lang == "") lang = "text"
                   match($0, /^ */); indent = RLENGTH; next }
    inside = 0; next
  }
  inside { print substr($0, indent + 1) > (dir "/block." n "." lang) }
' "$guide"
ls "$work"/block.* >/dev/null

fail() { echo "walk-through: $*" >&2; exit 1; }

# 1: the build.
build_block=$(cat "$work/block.1.sh")
case "$build_block" in
  "cmake -S . -B build && cmake --build build --target "*) ;;
  *) fail "the first command is not the build: $build_block" ;;
esac
for target in ${build_block##*--target }; do
  case "$target" in
    VBoxManage) program=$build/bin/sim/VBoxManage ;;
    *) program=$build/bin/$target ;;
  esac
  [ -x "$program" ] || fail "the build command names $target, which this build does not make"
done

# The example files, as the guide shows them.
cmp -s "$work/block.3.xml" "$source/docs/examples/my_project/vbox_job.xml" ||
  fail "the job the guide shows differs from docs/examples/my_project/vbox_job.xml"
cmp -s "$work/block.4.text" "$source/docs/examples/my_project/vm_image.vdi" ||
  fail "the guest script the guide shows differs from docs/examples/my_project/vm_image.vdi"

# Every shell block after the build, in one shell.
ln -s "$source/docs" "$checkout/docs"
ln -s "$source/demo" "$checkout/demo"
ln -s "$build" "$checkout/build"
{
  echo 'set -euo pipefail'
  n=2
  while ls "$work/block.$n."* >/dev/null 2>&1; do
    if [ -e "$work/block.$n.sh" ]; then cat "$work/block.$n.sh"; fi
    n=$((n + 1))
  done
} >"$work/walk_through.sh"
rc=0
(cd "$checkout" && bash "$work/walk_through.sh") >"$work/output.txt" 2>&1 || rc=$?
status=0
if [ "$rc" != 0 ]; then
  echo "walk-through: the commands ended with status $rc" >&2
  status=1
fi
# What the guide tells the reader to expect.
while IFS= read -r expected; do
  grep -qF -- "$expected" "$work/output.txt" || { echo "walk-through: the output lacks: $expected" >&2; status=1; }
done <<'EXPECTED'
my_project/vbox_job.xml: 0 error(s), 0 warning(s)
What this task will do:
zarvo-client: finished, exit status 0
Guest Log: my guest: got the init data
Checkpoint completed.
Reporting a trickle. (report.txt)
VM Completion File Detected.
outcome=finished
exit_status=0
finish_status=0
last_fraction_done=8.000000e-01
trickles_kept=3
trickle_up_3.xml
zarvo-client: temporary_exit
completed: the guest wrote its completion file [completed]: 1 task(s)
ended temporarily: the host ran out of memory [host_out_of_memory]: 1 task(s)
kept: resumed from the snapshot
EXPECTED
# The last step removed what the walk-through made.
leftover=$(ls -A "$TMPDIR")
[ -z "$leftover" ] || { echo "walk-through: left behind in the temporary directory: $leftover" >&2; status=1; }
if [ "$status" != 0 ]; then
  echo "---- the commands run ----" >&2; cat "$work/walk_through.sh" >&2
  echo "---- their output ----" >&2; cat "$work/output.txt" >&2
fi
exit $status
