#!/usr/bin/env bash
# Checks the service unit with the service manager's own parser: any error or
# warning (an unknown key, a value it cannot parse) fails, and so does an
# exposure level above 2.5 in its security review. The program is
# looked up as the installed unit would find it, so the check points the unit
# at the freshly built binary.
# Usage: systemd_unit.sh <harbinet.service> <harbinet binary>
set -u
unit=${1:?usage: systemd_unit.sh <unit> <binary>}
bin=${2:?usage: systemd_unit.sh <unit> <binary>}
source "$(dirname "$0")/../support/skip.sh"
need_tools systemd-analyze
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=harbinet |ExecStart=$bin |" "$unit" >"$work/harbinet.service"
grep -q "^ExecStart=$bin " "$work/harbinet.service" || { echo "FAIL: no ExecStart=harbinet line"; exit 1; }
# The manual page is checked once installed (package test).
out=$(systemd-analyze verify --man=no "$work/harbinet.service" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || { echo "FAIL: systemd-analyze verify exited with $rc"; exit 1; }
[ -z "$out" ] || { echo "FAIL: systemd-analyze verify reported the lines above"; exit 1; }
# The unit's exposure as the service manager scores it: 2.5 at most.
exposure=$(systemd-analyze security --offline=yes "$work/harbinet.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || { echo "FAIL: systemd-analyze security gave no exposure level"; exit 1; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || { echo "FAIL: exposure level $exposure is above 2.5"; exit 1; }
echo "unit verified, exposure level $exposure"
