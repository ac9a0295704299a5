#!/usr/bin/env bash
# Builds the Debian package of this build tree, installs it with dpkg, runs
# the installed program, checks the granted capabilities and the installed
# unit, and removes the package again, also when a check fails.
# Needs root and a machine where no harbinet package is installed.
# Usage: deb_package.sh <build dir>
set -u
build=${1:?usage: deb_package.sh <build dir>}
source "$(dirname "$0")/../support/skip.sh"
[ "$(id -u)" -eq 0 ] || skip_test "installing a package needs root"
need_tools cpack dpkg dpkg-deb dpkg-shlibdeps getcap
# Test runs of several build trees on one machine take turns.
exec 9>/tmp/harbinet-deb-test.lock
flock -w 300 9 || skip_test "another package test holds the machine's package"
if dpkg-query -W -f='${Status}' harbinet 2>/dev/null | grep -q installed; then
    skip_test "a harbinet package is installed on this machine; the test leaves it alone"
fi

work=$(mktemp -d)
installed=""
cleanup() {
    [ -n "$installed" ] && dpkg --purge harbinet >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack did not build the package"
}
deb=$(ls "$work"/harbinet_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no package in $work"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/harbinet ./usr/share/harbinet/help/index.html ./usr/share/applications/harbinet.desktop \
    ./usr/share/icons/hicolor/scalable/apps/harbinet.svg ./usr/share/man/man1/harbinet.1.gz \
    ./usr/lib/systemd/system/harbinet.service ./etc/xdg/autostart/harbinet.desktop; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6dbus6 libcap2-bin; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

installed=yes
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg -i failed"
}
version=$(/usr/bin/harbinet --version) || fail "/usr/bin/harbinet --version failed"
[ "$version" = "harbinet $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
caps=$(getcap /usr/bin/harbinet)
grep -q "cap_net_bind_service" <<<"$caps" || fail "no cap_net_bind_service on /usr/bin/harbinet: '$caps'"
if grep -q CAP_NET_RAW /usr/lib/systemd/system/harbinet.service; then
    grep -q "cap_net_raw" <<<"$caps" || fail "the unit grants CAP_NET_RAW but the binary lacks it: '$caps'"
fi
if command -v systemd-analyze >/dev/null; then
    out=$(systemd-analyze verify /usr/lib/systemd/system/harbinet.service 2>&1) || fail "verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify of the installed unit: $out"
fi

dpkg -r harbinet >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg -r failed"
}
[ ! -e /usr/bin/harbinet ] || fail "/usr/bin/harbinet is still there after removal"
dpkg --purge harbinet >/dev/null 2>&1
installed=""
echo "package built, installed, run and removed: $version, $caps"
