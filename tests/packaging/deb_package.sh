#!/usr/bin/env bash
# Builds the Debian package of this build tree, checks it with lintian,
# installs it with dpkg into a throwaway copy of this machine's system, runs
# the installed program, checks that only the helper carries capabilities
# (root:harbinet 0750) and the installed unit, enables the service, and
# removes the package again (no enable link may stay). The copy is an overlay of / in a private mount namespace: everything
# dpkg writes lands in a temporary folder that is gone when the test ends, so
# the machine's own system and package database are never touched (checked
# at the end). Another process that holds the package manager's lock is
# waited for (at most $HARBINET_DPKG_LOCK_WAIT seconds, default 300), and the
# lock is held while the copy is in use, so that the database it starts from
# is whole and the check that the machine's database is unchanged is exact.
# Needs root (for the namespace, the overlay and dpkg).
# Usage: deb_package.sh <build dir>
set -u
here=$(dirname "$(realpath "$0")")
source "$here/../support/skip.sh"

# Which installed file carries which capabilities: every capability named
# here must be on the file (getcap), and the files listed as uncapped must
# carry none. Only the privileged helper holds any; the packet sensor's
# CAP_NET_RAW goes with the low ports when the unit grants it.
capability_file=/usr/libexec/harbinet/harbinet-helper
capability_file_mode="root:harbinet 750"
required_capabilities=(cap_net_bind_service)
unit_raw_capability=cap_net_raw
uncapped_files=(/usr/bin/harbinet)
enable_link=/etc/systemd/system/multi-user.target.wants/harbinet.service

fail() {
    echo "FAIL: $*"
    exit 1
}

if [ "${1:-}" = "--inside" ]; then
    # In the private mount namespace: the throwaway root, dpkg inside it.
    deb=$2
    work=$3
    mount -t tmpfs harbinet-deb-test "$work/layers" || skip_test "cannot mount a tmpfs in the private namespace"
    root="$work/layers/root"
    layer=0
    # Every file system dpkg writes to becomes an overlay: / and any of these
    # that are mounts of their own.
    for dir in / /usr /etc /var /var/lib /var/lib/dpkg /opt; do
        [ "$dir" = / ] || mountpoint -q "$dir" || continue
        layer=$((layer + 1))
        mkdir -p "$work/layers/upper$layer" "$work/layers/work$layer" "$root$dir"
        mount -t overlay overlay \
            -o "lowerdir=$dir,upperdir=$work/layers/upper$layer,workdir=$work/layers/work$layer" "$root${dir%/}" ||
            skip_test "cannot mount an overlay of $dir (needs overlayfs)"
    done
    # What the program and the maintainer scripts need of the running system;
    # not /run, so nothing in the copy reaches the machine's service manager.
    for dir in /proc /sys /dev; do
        mount --rbind "$dir" "$root$dir" || fail "cannot bind $dir into the throwaway root"
    done
    cp "$deb" "$root/tmp/harbinet-test.deb" || fail "cannot copy the package into the throwaway root"
    in_root() { chroot "$root" "$@"; }

    # A harbinet package of the machine's own is set aside in the copy only.
    if in_root dpkg-query -W -f='${Status}' harbinet 2>/dev/null | grep -q installed; then
        in_root dpkg --purge harbinet >"$work/dpkg.log" 2>&1 || {
            cat "$work/dpkg.log"
            fail "the machine's own harbinet package could not be purged in the copy"
        }
    fi
    in_root dpkg -i /tmp/harbinet-test.deb >"$work/dpkg.log" 2>&1 || {
        cat "$work/dpkg.log"
        fail "dpkg -i failed"
    }
    version=$(in_root /usr/bin/harbinet --version) || fail "/usr/bin/harbinet --version failed"
    [ "$version" = "harbinet $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"

    unit=/usr/lib/systemd/system/harbinet.service
    [ -f "$root$unit" ] || fail "$unit is not installed"
    required=("${required_capabilities[@]}")
    grep -q CAP_NET_RAW "$root$unit" && required+=("$unit_raw_capability")
    caps=$(in_root getcap "$capability_file")
    for cap in "${required[@]}"; do
        grep -q "$cap" <<<"$caps" || fail "no $cap on $capability_file: '$caps'"
    done
    mode=$(in_root stat -c '%U:%G %a' "$capability_file")
    [ "$mode" = "$capability_file_mode" ] || fail "$capability_file is $mode, not $capability_file_mode"
    for file in "${uncapped_files[@]}"; do
        other=$(in_root getcap "$file")
        [ -z "$other" ] || fail "$file carries capabilities it must not: '$other'"
    done
    if in_root sh -c 'command -v systemd-analyze' >/dev/null; then
        out=$(in_root systemd-analyze verify "$unit" 2>&1) || fail "verify: $out"
        [ -z "$out" ] || fail "systemd-analyze verify of the installed unit: $out"
    fi

    # An administrator enables the service; removing the package must not
    # leave the link behind.
    in_root systemctl enable harbinet.service >/dev/null 2>&1
    [ -L "$root$enable_link" ] || fail "systemctl enable made no $enable_link"
    in_root dpkg -r harbinet >"$work/dpkg.log" 2>&1 || {
        cat "$work/dpkg.log"
        fail "dpkg -r failed"
    }
    [ ! -e "$root/usr/bin/harbinet" ] || fail "/usr/bin/harbinet is still there after removal"
    [ ! -L "$root$enable_link" ] || fail "$enable_link is still there after removal"
    [ -z "$(ls -A "$root/etc/xdg/autostart" 2>/dev/null | grep harbinet)" ] || fail "an autostart entry is left"
    in_root dpkg --purge harbinet >"$work/dpkg.log" 2>&1 || {
        cat "$work/dpkg.log"
        fail "dpkg --purge failed"
    }
    echo "package installed, run and removed in a throwaway root: $version, $capability_file: $caps"
    exit 0
fi

build=${1:?usage: deb_package.sh <build dir>}
[ "$(id -u)" -eq 0 ] || skip_test "installing a package needs root"
need_tools cpack dpkg dpkg-deb dpkg-query dpkg-shlibdeps getcap unshare mount mountpoint chroot python3 lintian

work=$(mktemp -d)
holder=""
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The package manager's locks (fcntl locks, as dpkg and apt take them): waited
# for while another process holds them, then held until the test ends.
lock_wait=${HARBINET_DPKG_LOCK_WAIT:-300}
mkfifo "$work/locked"
exec 8<>"$work/locked"
python3 - "$lock_wait" "$work/locked" <<'PY' &
import fcntl, os, sys, time
def report(text):
    with open(sys.argv[2], "w") as answer:
        answer.write(text + "\n")
try:
    deadline = time.monotonic() + float(sys.argv[1])
    held = []
    for name in ("lock-frontend", "lock"):
        fd = os.open("/var/lib/dpkg/" + name, os.O_RDWR | os.O_CREAT, 0o640)
        while True:
            try:
                fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError:
                if time.monotonic() > deadline:
                    report("timeout " + name)
                    sys.exit(1)
                time.sleep(0.2)
        held.append(fd)
except Exception as error:
    report("error " + str(error))
    sys.exit(1)
report("locked")
while True:
    time.sleep(3600)
PY
holder=$!
read -r -t "$((lock_wait + 60))" answer <&8
exec 8<&-
case "${answer:-}" in
locked) ;;
"timeout "*)
    skip_test "another process held the package manager's ${answer#timeout } for more than $lock_wait s"
    ;;
*) fail "could not take the package manager's lock: ${answer:-no answer}" ;;
esac

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack did not build the package"
}
deb=$(ls "$work"/cpack/harbinet_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no package in $work/cpack"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/harbinet ./usr/libexec/harbinet/harbinet-helper ./usr/share/harbinet/help/index.html \
    ./usr/share/applications/harbinet.desktop ./usr/share/icons/hicolor/scalable/apps/harbinet.svg \
    ./usr/share/man/man1/harbinet.1.gz ./usr/lib/systemd/system/harbinet.service ./etc/harbinet/low-ports \
    ./usr/share/doc/harbinet/copyright ./usr/share/doc/harbinet/changelog.gz; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
# Starting at login is each user's own choice: nothing for every user.
! grep -q "/etc/xdg/autostart/" <<<"$contents" || fail "the package starts the program at every user's login"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6dbus6 libcap2-bin adduser; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# Debian's own checker: no error and no warning (information is reported).
lintian_out=$(lintian --allow-root --tag-display-limit 0 -I "$deb" 2>&1)
if grep -E '^[EW]: ' <<<"$lintian_out"; then
    fail "lintian reports the errors or warnings above"
fi
echo "lintian: $(grep -c '^I: ' <<<"$lintian_out") information tags, no error or warning"

# The machine's package database, and every file the package holds (present
# or not), as they are on this machine before the install.
machine_state() {
    (cd /var/lib/dpkg && find . -path ./lock -prune -o -path ./lock-frontend -prune -o -type f -print0 |
        sort -z | xargs -0 sha256sum)
    dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | while read -r path; do
        stat -c '%n %F %s %Y' "$path" 2>/dev/null || echo "$path absent"
    done
}
machine_state >"$work/machine.before"

mkdir "$work/layers"
unshare -m --propagation private "$here/deb_package.sh" --inside "$deb" "$work"
status=$?
[ "$status" -eq 0 ] || exit "$status"

machine_state >"$work/machine.after"
if ! cmp -s "$work/machine.before" "$work/machine.after"; then
    diff "$work/machine.before" "$work/machine.after"
    fail "the install reached the machine's own package database or files"
fi
echo "the machine's package database and files are unchanged"
