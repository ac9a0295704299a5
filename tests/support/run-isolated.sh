#!/usr/bin/env bash
# Runs a test in a private network namespace (loopback up), so fixed ports
# such as 6 clash neither with other tests under ctest -j nor with a running
# detector. With HARBINET_HOSTS_FILE set, the test also gets a private mount
# namespace where that file is /etc/hosts and resolv.conf names only
# 127.0.0.1, so reverse names come from the real resolver and no query
# leaves the machine. HARBINET_RESOLV_CONF (with HARBINET_HOSTS_FILE) names
# the resolv.conf to use instead; HARBINET_SILENT_NAMESERVER=<address> starts
# a name server there that takes every query and never answers.
# Where namespaces cannot be made (no root, no unshare) the test is skipped,
# or fails under CI=true (tests/support/skip.sh).
# Usage: run-isolated.sh <command>...
set -u
source "$(dirname "$0")/skip.sh"
if [ "${1:-}" = "--inside" ]; then
    shift
    ip link set lo up || skip_test "cannot bring up loopback in the private network namespace"
    if [ -n "${HARBINET_HOSTS_FILE:-}" ]; then
        resolv=$(mktemp)
        if [ -n "${HARBINET_RESOLV_CONF:-}" ]; then
            cp "$HARBINET_RESOLV_CONF" "$resolv"
        else
            echo "nameserver 127.0.0.1" >"$resolv"
        fi
        mount --bind "$HARBINET_HOSTS_FILE" /etc/hosts || skip_test "cannot put a private /etc/hosts in place"
        mount --bind "$resolv" /etc/resolv.conf || skip_test "cannot put a private /etc/resolv.conf in place"
    fi
    if [ -n "${HARBINET_SILENT_NAMESERVER:-}" ]; then
        need_tools python3 # the silent name server
        ready=$(mktemp -u)
        python3 - "$HARBINET_SILENT_NAMESERVER" "$ready" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
open(sys.argv[2], "w").close()
while True:
    s.recvfrom(4096)  # taken, never answered
PY
        server=$!
        for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.05; done
        [ -e "$ready" ] || { kill "$server"; skip_test "the silent name server did not start"; }
        rm -f "$ready"
        "$@"
        rc=$?
        kill "$server"
        exit "$rc"
    fi
    exec "$@"
fi
flags=(-n)
[ -n "${HARBINET_HOSTS_FILE:-}" ] && flags+=(-m --propagation private)
need_tools unshare ip mount
unshare "${flags[@]}" true 2>/dev/null || skip_test "cannot create a private namespace here (needs root)"
exec unshare "${flags[@]}" "$0" --inside "$@"
