#!/usr/bin/env bash
# The job file's schema (docs/vbox_job.xsd) and vmharbor-check agree: the schema accepts every
# example job the project ships, and on each job of the checker's corpus it gives the checker's
# verdict (NAME.expect, which the checker's corpus test holds to its real output):
# - a job the checker passes (status 0 or 1) the schema accepts;
# - a job the checker gives an error the schema refuses, on a line where the checker tells an
#   error (any line for a file that is not well-formed XML, where validation stops at the first
#   fault), unless NAME.expect says "schema accepts but: <why the error is beyond a schema>".
#   check_schema.sh SOURCE_DIR
set -euo pipefail
source=$1
schema=$source/docs/vbox_job.xsd
corpus=$source/checker/tests/corpus
status=0
fail() { echo "$*" >&2; status=1; }
for job in "$source/demo/vbox_job.xml" "$source"/docs/examples/*/vbox_job.xml; do
  [ -e "$job" ] || continue
  xmllint --noout --schema "$schema" "$job" >/dev/null 2>&1 || fail "the schema refuses an example job: $job"
done
for job in "$corpus"/*.xml; do
  name=$(basename "$job" .xml)
  expect=$corpus/$name.expect
  checker=$(sed -n 's/^status //p' "$expect")
  beyond=$(sed -n 's/^schema accepts but: //p' "$expect")
  rc=0
  out=$(cd "$corpus" && xmllint --noout --schema "$schema" "$name.xml" 2>&1) || rc=$?
  if [ "$rc" = 0 ]; then
    [ "$checker" != 2 ] || [ -n "$beyond" ] ||
      fail "$name: the schema accepts it, the checker gives an error (say why in a 'schema accepts but:' line)"
    continue
  fi
  [ -z "$beyond" ] || fail "$name: the schema refuses it, although $name.expect says it accepts it: $out"
  if [ "$checker" != 2 ]; then
    fail "$name: the schema refuses it, the checker gives no error: $out"
    continue
  fi
  grep -q "parser error" <<<"$out" && continue
  found=0
  for line in $(grep -o "^$name.xml:[0-9]*:" <<<"$out" | cut -d: -f2 | sort -u); do
    grep -q "^$line: error: " "$expect" && found=1
  done
  [ "$found" = 1 ] || fail "$name: the schema refuses it on other lines than the checker's errors: $out"
done
exit $status
