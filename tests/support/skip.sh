# Sourced by every test script that needs something of the machine: a
# program, root, a private namespace or X server. The one rule for a test
# that cannot run here: locally it is skipped (exit 77, ctest's
# SKIP_RETURN_CODE) with the reason; under CI=true it fails, since there a
# skip would hide a broken runner and every test must run (scripts/test
# sets CI=true).

# skip_test <reason>: ends the script, skipped or failed as above.
skip_test() {
    if [ "${CI:-}" = "true" ]; then
        echo "FAIL: $*; under CI=true a test that cannot run fails instead of being skipped"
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
