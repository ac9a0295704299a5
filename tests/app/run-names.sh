#!/usr/bin/env bash
# Runs the reverse-name scan test in its private namespaces. On CI a skip
# (no namespaces) hides a broken environment, so there it counts as a failure.
"$(dirname "$0")/../run-isolated.sh" "$@"
rc=$?
if [ "$rc" -eq 77 ] && [ "${CI:-}" = "true" ]; then
    echo "FAIL: the reverse-name test cannot run here, and CI must not skip it"
    exit 1
fi
exit "$rc"
