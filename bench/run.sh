#!/usr/bin/env bash
# Builds vmharbor, the VBoxManage stand-in and the benchmark, then measures
# vmharbor's steady-state cost and prints the table (see bench/README.md).
#   bench/run.sh [--build-dir DIR] [benchmark options...]
# The build directory defaults to build-bench/ (a RelWithDebInfo build of its own,
# so the figures are those of an optimised program). Options after it go to
# vmharbor-bench, e.g. --sizes 64K,1M --window 30 --verbose.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-bench
if [ "${1:-}" = "--build-dir" ]; then
  build_dir=$2
  shift 2
fi
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# grep reads the whole list: with -q it would stop early and the pipe would fail.
if cmake --build "$build_dir" --target help | grep 'vmharbor-bench' >/dev/null; then
  # The main project builds the benchmark itself.
  cmake --build "$build_dir" --target vmharbor-bench vmharbor VBoxManage -j "$jobs" >/dev/null
  bench="$build_dir/bin/vmharbor-bench"
else
  # Its own small project, linked against the main build's libraries.
  cmake --build "$build_dir" --target vmharbor VBoxManage runtime -j "$jobs" >/dev/null
  cmake -S bench -B "$build_dir/bench-tool" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVMHARBOR_BUILD_DIR="$(cd "$build_dir" && pwd)" >/dev/null
  cmake --build "$build_dir/bench-tool" -j "$jobs" >/dev/null
  bench="$build_dir/bench-tool/vmharbor-bench"
fi
exec "$bench" "$@"
