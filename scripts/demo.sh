#!/usr/bin/env bash
# Builds vmharbor and runs it on the sample job in a fresh slot directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVMHARBOR_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vmharbor
slot=$(mktemp -d "${TMPDIR:-/tmp}/vmharbor-demo.XXXXXX")
cp demo/vbox_job.xml "$slot/"
echo "slot directory: $slot"
status=0
(cd "$slot" && "$OLDPWD/build/bin/vmharbor") || status=$?
[ -f "$slot/stderr.txt" ] && cat "$slot/stderr.txt"
echo "vmharbor exited with status $status"
