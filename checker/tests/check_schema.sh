#!/usr/bin/env bash
# The job file's schema (docs/vbox_job.xsd) accepts every example job the project ships and
# refuses broken ones an editor should flag.
#   check_schema.sh SOURCE_DIR
set -euo pipefail
source=$1
schema=$source/docs/vbox_job.xsd
status=0
for job in "$source/demo/vbox_job.xml" "$source/checker/tests/corpus/clean.xml" "$source"/docs/examples/*/vbox_job.xml; do
  [ -e "$job" ] || continue
  if ! xmllint --noout --schema "$schema" "$job" 2>&1; then
    echo "the schema refuses an example job: $job" >&2
    status=1
  fi
done
# Each of these holds a mistake the schema must report on the line it is on.
while read -r broken line; do
  out=$(xmllint --noout --schema "$schema" "$source/checker/tests/corpus/$broken" 2>&1) && {
    echo "the schema accepts $broken" >&2
    status=1
    continue
  }
  grep -q "$broken:$line:" <<<"$out" || { echo "no complaint on line $line of $broken: $out" >&2; status=1; }
done <<'EOF_BROKEN'
misspelt_trigger.xml 5
memory_not_a_number.xml 3
port_rules.xml 6
odd_values.xml 10
EOF_BROKEN
exit $status
