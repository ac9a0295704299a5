#!/usr/bin/env bash
# Runs a test in a private network namespace (loopback up), so fixed ports
# such as 6 clash neither with other tests under ctest -j nor with a running
# detector. With HARBINET_HOSTS_FILE set, the test also gets a private mount
# namespace where that file is /etc/hosts and resolv.conf names only
# 127.0.0.1, so reverse names come from the real resolver and no query
# leaves the machine.
# Exit code 77 (ctest SKIP_RETURN_CODE) when namespaces are not available.
set -u
if [ "${1:-}" = "--inside" ]; then
    shift
    ip link set lo up || exit 77
    if [ -n "${HARBINET_HOSTS_FILE:-}" ]; then
        resolv=$(mktemp)
        echo "nameserver 127.0.0.1" >"$resolv"
        mount --bind "$HARBINET_HOSTS_FILE" /etc/hosts || exit 77
        mount --bind "$resolv" /etc/resolv.conf || exit 77
    fi
    exec "$@"
fi
flags=(-n)
[ -n "${HARBINET_HOSTS_FILE:-}" ] && flags+=(-m --propagation private)
if ! unshare "${flags[@]}" true 2>/dev/null; then
    echo "SKIP: cannot create a private namespace here (needs root or user namespaces)"
    exit 77
fi
exec unshare "${flags[@]}" "$0" --inside "$@"
