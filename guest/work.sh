#!/bin/sh
# The example work: counts WORK_COUNT steps of WORK_STEP increments each, on the CPU, and keeps
# the count in memory only, so a restored snapshot continues where it was and a fresh boot
# starts from zero. The agent sources this file and calls work_step until it says it is done.
# Replace it with your own (GUEST_WORK=... guest/build.sh): keep work_step short (a few
# seconds), because the agent exchanges files with the host between steps.

count=0

# One step of work. Sets WORK_FRACTION (0..1) and returns 1 once the work is done.
work_step() {
  i=0
  while [ "$i" -lt "$WORK_STEP" ]; do i=$((i + 1)); done
  count=$((count + 1))
  WORK_FRACTION=$(awk -v c="$count" -v n="$WORK_COUNT" 'BEGIN { printf "%.4f", c / n }')
  log "count $count of $WORK_COUNT"
  [ "$count" -lt "$WORK_COUNT" ]
}

# What a trickle message says, half-way through.
work_trickle() {
  [ "$count" -eq $((WORK_COUNT / 2)) ] && echo "<count>$count</count>"
}
