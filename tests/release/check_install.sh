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
for program in $programs; do expect "bin/$program"; expect "share/man/man1/$program.1"; done
docdir=share/doc/vmharbor
docs="LICENSE README.md guide.md examples/my_project/vbox_job.xml examples/my_project/vm_image.vdi"
[ -e "$source/docs/vbox_job.xsd" ] && docs="$docs vbox_job.xsd"
for doc in $docs; do expect "$docdir/$doc"; done
# Stand-ins and tests are for this project's own use, never installed.
for stray in VBoxManage zarvo-client; do
  if find "$prefix" -name "$stray" | grep -q .; then echo "installed a stand-in: $stray" >&2; status=1; fi
done
[ "$status" = 0 ] || exit 1

if [ "$release_form" = 1 ]; then "$source/scripts/check-portable.sh" "$prefix/bin/vmharbor"; fi

# The programs are installed stripped: no symbol table, no debug information.
for program in $programs; do
  if readelf -S "$prefix/bin/$program" | grep -qE '\.(symtab|debug_info)'; then
    echo "installed unstripped: bin/$program" >&2
    status=1
  fi
done

# Each manual page shows without a complaint, names its program and tells its options.
for program in $programs; do
  page=$prefix/share/man/man1/$program.1
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$page" 2>"$prefix/man-warnings.txt") || {
    echo "man cannot show $page" >&2; status=1; continue; }
  if [ -s "$prefix/man-warnings.txt" ]; then
    echo "man warns about $page: $(cat "$prefix/man-warnings.txt")" >&2
    status=1
  fi
  grep -q "^ *$program - " <<<"$shown" || { echo "$page does not name $program" >&2; status=1; }
  grep -q '@[A-Z]*@' "$page" && { echo "$page keeps a placeholder" >&2; status=1; }
  case "$program" in
    vmharbor) options="--trickle --ncpus --memory_size_mb --vmimage --register_only" ;;
    *) options=$("$prefix/bin/$program" --help | grep -oE -- '--[a-z][a-z_-]*' | sort -u) ;;
  esac
  for option in $options; do
    grep -qF -- "$option" <<<"$shown" || { echo "$page does not tell $option" >&2; status=1; }
  done
done

# The rehearsal's page, which stays in the build tree with the rehearsal, shows without a complaint
# and tells every option of the rehearsal.
page=$build/man/vmharbor-rehearse.1
if [ -e "$page" ] && [ -x "$build/bin/vmharbor-rehearse" ]; then
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$page" 2>"$prefix/man-warnings.txt")
  [ -s "$prefix/man-warnings.txt" ] && { echo "man warns about $page: $(cat "$prefix/man-warnings.txt")" >&2; status=1; }
  for option in $("$build/bin/vmharbor-rehearse" --help 2>&1 | grep -oE -- '--[a-z][a-z_-]*' | sort -u); do
    grep -qF -- "$option" <<<"$shown" || { echo "$page does not tell $option" >&2; status=1; }
  done
fi

# The installed guide names its neighbours by their installed places.
guide=$prefix/$docdir/guide.md
if grep -q 'docs/' "$guide"; then
  echo "the installed guide names files of the source tree's docs/: $(grep -o 'docs/[^ `]*' "$guide" | sort -u | tr '\n' ' ')" >&2
  status=1
fi
for path in $(grep -oE '`(examples/[^` ]*|vbox_job\.xsd|guide\.md|README\.md|LICENSE)`' "$guide" | tr -d '`' | sort -u); do
  [ -e "$prefix/$docdir/$path" ] || { echo "the installed guide names $path, which is not beside it" >&2; status=1; }
done
[ "$status" = 0 ] || exit 1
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
rm -f "$prefix/man-warnings.txt"
echo "installed into $prefix ($(du -sh "$prefix/bin" | cut -f1) of programs): $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
