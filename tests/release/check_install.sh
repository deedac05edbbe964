#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks that each program and document lands in the
# standard place and that the installed programs run from there.
#   check_install.sh BUILD_DIR SOURCE_DIR RELEASE_FORM(1|0) "PROGRAM..."
set -euo pipefail
build=$1 source=$2 release_form=$3 programs=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
expect() {  # expect <path under the prefix>
  if [ ! -e "$prefix/$1" ]; then
    echo "missing after install: $1" >&2
    status=1
  fi
}
for program in $programs; do expect "bin/$program"; done
docs="LICENSE README.md guide.md"
[ -e "$source/docs/vbox_job.xsd" ] && docs="$docs vbox_job.xsd"
for doc in $docs; do expect "share/doc/vmharbor/$doc"; done
# Stand-ins and tests are for this project's own use, never installed.
for stray in VBoxManage zarvo-client; do
  if find "$prefix" -name "$stray" | grep -q .; then echo "installed a stand-in: $stray" >&2; status=1; fi
done
[ "$status" = 0 ] || exit 1

if [ "$release_form" = 1 ]; then "$source/scripts/check-portable.sh" "$prefix/bin/vmharbor"; fi
# The installed tools run on their own, away from the build tree.
# (The demo's job has no disk image beside it in the source tree: an error finding, status 2.)
case " $programs " in *" vmharbor-check "*)
  rc=0
  "$prefix/bin/vmharbor-check" "$source/demo/vbox_job.xml" >"$prefix/check.txt" || rc=$?
  if [ "$rc" -gt 2 ] || ! grep -q 'What this task will do' "$prefix/check.txt"; then
    echo "the installed vmharbor-check failed (status $rc)" >&2
    exit 1
  fi ;;
esac
case " $programs " in *" vmharbor-triage "*)
  printf 'not a task log\n' >"$prefix/other.txt"
  "$prefix/bin/vmharbor-triage" "$prefix/other.txt" >/dev/null ;;
esac
echo "installed into $prefix: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
