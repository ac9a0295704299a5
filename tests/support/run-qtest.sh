#!/usr/bin/env bash
# Runs one Qt test program for ctest (harbinet_add_test puts it right before
# the program) and tells ctest the truth about skips. A Qt test whose case
# calls QSKIP still exits 0, which ctest would count as passed; here a run
# that passed but skipped any case exits 77, ctest's SKIP_RETURN_CODE, so it
# is reported as Skipped, with the skipped cases and their reasons on standard
# output. Under CI (the rule of skip.sh) such a run fails instead, whether the
# skip came through SKIP_OR_FAIL_ON_CI or a bare QSKIP. A run that failed or
# crashed keeps its own status: a skip never hides a failure.
# Usage: run-qtest.sh <test program> [arguments]...
set -u
source "$(dirname "$0")/skip.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The plain text report goes to standard output as always, and to a file of
# our own to be read here. If this script is killed (a ctest time-out), the
# test goes with it.
deathsig=()
command -v setpriv >/dev/null && deathsig=(setpriv --pdeathsig KILL)
"${deathsig[@]}" "$@" -o "$log,txt" -o -,txt
status=$?
[ "$status" -eq 0 ] || exit "$status"

# "Totals: 3 passed, 0 failed, 1 skipped, 0 blacklisted, 12ms"
totals=$(grep -E '^Totals: ' "$log" | tail -n1)
skipped=$(sed -nE 's/^Totals: .* ([0-9]+) skipped.*$/\1/p' <<<"$totals")
if [ -z "$skipped" ]; then
    echo "FAIL: run-qtest.sh: $1 ended with status 0 but reported no totals"
    exit 1
fi
[ "$skipped" -eq 0 ] && exit 0
reasons=$(grep -E '^SKIP ' "$log")
if ci_forbids_skips; then
    echo "FAIL: $skipped case(s) skipped; under CI=${CI} a test that cannot run fails instead of being skipped:"
    echo "$reasons"
    exit 1
fi
echo "SKIP: $skipped case(s) of $(basename "$1") skipped:"
echo "$reasons"
exit 77
