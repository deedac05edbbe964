#!/usr/bin/env bash
# Checks that the product's libraries include only their own room and the rooms beneath it, so
# that every include runs down the floors and no two rooms need each other. Test programs
# (tests/ folders) may include what they test and the stand-ins; they are not checked.
#   scripts/check-layers.sh [source dir]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# Each room and the rooms it may include, lowest floor first (docs/layout.md draws the same).
declare -A may_include=(
  [platform]="platform"
  [xml]="xml platform"
  [floppy]="floppy"
  [runtime]="runtime xml platform"
  [job]="job xml platform"
  [vm]="vm job runtime floppy xml platform"
  [qemu]="qemu vm job runtime floppy xml platform"
  [driver]="driver qemu vm job runtime floppy xml platform"
)
bad=0
for room in "${!may_include[@]}"; do
  [ -d "$room" ] || continue
  allowed=" ${may_include[$room]} "
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    case "$allowed" in
      *" $target "*) ;;
      *) echo "${file}: includes ${target}/, a room that is not beneath ${room}/"; bad=1 ;;
    esac
  done < <(find "$room" -path "*/tests" -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
             xargs -0 grep -HE '^#include "[a-z_]+/' || true)
done
exit $bad
