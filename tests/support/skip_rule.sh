#!/usr/bin/env bash
# The one skip rule, checked: a Qt test run through run-qtest.sh that skips a
# case ends with 77 (ctest: Skipped, never Passed) outside CI and fails under
# CI for every true-looking value of CI; a failure or a fault at exit is never
# turned into a skip; skip.sh's skip_test follows the same rule; and no test
# under tests/ skips around the rule (a bare QSKIP or exit 77).
# Usage: skip_rule.sh <skip_probe program> <source dir>
set -u
probe=${1:?usage: skip_rule.sh <skip_probe program> <source dir>}
source_dir=${2:?usage: skip_rule.sh <skip_probe program> <source dir>}
support="$source_dir/tests/support"
failures=0

# check <what> <wanted status> <text the output must hold> <status> <output>
check() {
    if [ "$4" -ne "$2" ] || ! grep -qF -- "$3" <<<"$5"; then
        echo "FAIL: $1: status $4 (wanted $2), output lacks or has: $3"
        sed 's/^/    /' <<<"$5"
        failures=$((failures + 1))
    else
        echo "ok: $1: status $4"
    fi
}

# qt <wanted status> <CI value, or - for unset> <probe mode> <text>
qt() {
    local out status
    if [ "$2" = - ]; then
        out=$(env -u CI HARBINET_PROBE="$3" "$support/run-qtest.sh" "$probe" 2>&1)
    else
        out=$(CI="$2" HARBINET_PROBE="$3" "$support/run-qtest.sh" "$probe" 2>&1)
    fi
    status=$?
    check "Qt test '$3', CI=$2" "$1" "$4" "$status" "$out"
}

# script <wanted status> <CI value, or - for unset> <text>
script() {
    local out status
    if [ "$2" = - ]; then
        out=$(env -u CI bash -c 'source "$1"; skip_test "probe: no such tool"' - "$support/skip.sh" 2>&1)
    else
        out=$(CI="$2" bash -c 'source "$1"; skip_test "probe: no such tool"' - "$support/skip.sh" 2>&1)
    fi
    status=$?
    check "script skip, CI=$2" "$1" "$3" "$status" "$out"
}

qt 0 - pass ", 0 failed, 0 skipped"
qt 0 true pass ", 0 failed, 0 skipped"
qt 77 - skip "probe: what this case needs is missing"
for ci in false 0 no off ""; do
    qt 77 "$ci" skip "probe: what this case needs is missing"
done
for ci in true 1 yes on TRUE Yes; do
    qt 1 "$ci" skip "CI may not skip it: probe: what this case needs is missing"
done
qt 77 - bare "probe: a bare skip"
qt 1 yes bare "probe: a bare skip"
qt 1 - skipfail "probe: a real failure"
qt 3 - skipexit "SKIP"

script 77 - "SKIP: probe: no such tool"
script 77 false "SKIP: probe: no such tool"
for ci in true 1 YES on; do
    script 1 "$ci" "FAIL: probe: no such tool"
done

# Every skip goes through the rule: no bare QSKIP in a test, no exit 77 in a
# test script outside tests/support.
bare=$({
    grep -rn --include='*.cpp' --include='*.h' -E '\bQSKIP\(' "$source_dir/tests"
    grep -rn --include='*.sh' -E '\bexit +77\b' "$source_dir/tests"
} | grep -v "^$support/")
if [ -n "$bare" ]; then
    echo "FAIL: skips around the rule (use SKIP_OR_FAIL_ON_CI or skip_test):"
    echo "$bare"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: skips are reported as skipped, and fail under CI"
