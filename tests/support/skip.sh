# Sourced by every test script that needs something of the machine: a
# program, root, a private namespace or X server. The one rule for a test
# that cannot run here: locally it is skipped (exit 77, ctest's
# SKIP_RETURN_CODE, so ctest reports it as Skipped) with the reason; under CI
# it fails, since there a skip would hide a broken runner and every test must
# run. CI counts as set when it looks true: true, 1, yes or on, in any case
# (scripts/test sets CI=true unless told CI=false). The same rule holds for
# Qt tests: SKIP_OR_FAIL_ON_CI in SkipOrFail.h, and run-qtest.sh, which turns
# a Qt test's skip into exit 77.

# ci_forbids_skips: true when CI looks true, so no test may be skipped.
ci_forbids_skips() {
    case "${CI:-}" in
    [Tt][Rr][Uu][Ee] | 1 | [Yy][Ee][Ss] | [Oo][Nn]) return 0 ;;
    *) return 1 ;;
    esac
}

# skip_test <reason>: ends the script, skipped or failed as above.
skip_test() {
    if ci_forbids_skips; then
        echo "FAIL: $*; under CI=${CI} a test that cannot run fails instead of being skipped"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

# need_tools <program>...: skip_test unless every program is installed.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip_test "$tool is not installed (scripts/test installs it)"
    done
}
