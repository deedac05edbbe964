#!/usr/bin/env bash
# Checks that a built vmharbor starts on the Linux systems volunteers run, of
# the last ten years and more: either it is fully static (no program
# interpreter, no library needed), or every glibc symbol version it needs is
# at most the baseline below. Either way it must not call what the C
# library answers through the name-service switch (user, group and host
# look-ups), which a static program would have to load at run time.
#   scripts/check-portable.sh PROGRAM [ELF32|ELF64]
set -euo pipefail
program=$1
want_class=${2:-}
baseline=2.17  # RHEL 7, the oldest glibc still found on volunteers' machines

fail() { echo "check-portable: $program: $*" >&2; exit 1; }

[ -x "$program" ] || fail "not an executable file"
if [ -n "$want_class" ]; then
  readelf -h "$program" | grep -q "Class: *$want_class" || fail "is not an $want_class program"
fi

if readelf -l "$program" | grep -q 'INTERP'; then
  # Dynamic: every GLIBC_x.y it names must be at most the baseline.
  newest=$(objdump -T "$program" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -t. -k1,1n -k2,2n -k3,3n -u | tail -1)
  if [ -n "$newest" ] && [ "$(printf '%s\n%s\n' "$baseline" "$newest" | sort -t. -k1,1n -k2,2n -k3,3n | tail -1)" != "$baseline" ]; then
    objdump -T "$program" | grep -E "GLIBC_${newest}([ )]|$)" >&2 || true
    fail "needs GLIBC_$newest, newer than the baseline $baseline"
  fi
  if readelf -d "$program" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
    fail "links the C++ runtime dynamically"
  fi
  echo "check-portable: $program is dynamic, needs at most GLIBC_${newest:-none} (baseline $baseline)"
else
  # A static PIE keeps a dynamic section for relocating itself, but needs no library.
  if readelf -d "$program" | grep -q 'NEEDED'; then fail "has no interpreter but needs libraries"; fi
  echo "check-portable: $program is fully static$(readelf -h "$program" | grep -q 'Type: *DYN' && echo ' (PIE)')"
fi

# Name-service look-ups: a static glibc loads its NSS modules for them, which
# only work beside the very glibc the program was built with.
nss=$(nm "$program" 2>/dev/null | awk '$2 ~ /^[TW]$/ {print $3}' |
  grep -E '^(getpw(nam|uid|ent)|getgr(nam|gid|ent|ouplist)|initgroups|getaddrinfo|gethostby(name|addr)2?|getservby(name|port)|getnetby(name|addr)|getprotoby(name|number)|getspnam|getlogin)(_r)?$' || true)
[ -z "$nss" ] || fail "calls name-service look-ups: $(echo $nss)"
