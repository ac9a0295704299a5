#!/usr/bin/env bash
# The installed layout, as a local user meets it (run as root in a private
# network namespace by run-isolated.sh; a private mount namespace keeps the
# users and groups made here off the machine):
# - the build is installed into a staging root, the helper given what the
#   package's post-install step gives it (root:harbinet 0750, its two
#   capabilities);
# - a user in the group harbinet starts the program with a style plug-in of
#   their own on QT_PLUGIN_PATH: the plug-in loads into a process with no
#   capability and can open no packet or raw socket and bind no low port,
#   while port 6 listens and a spoofed SYN scan is reported;
# - a user outside the group gets neither, with the one remedy;
# - under the service's capabilities (ambient, no new privileges) the
#   program and the firewall program it starts hold none, the helper both.
# Usage: privileges.sh <build dir> <plug-in folder>
set -u
build=${1:?usage: privileges.sh <build dir> <plug-in folder>}
plugins=${2:?usage: privileges.sh <build dir> <plug-in folder>}
here=$(dirname "$0")
source "$here/../support/skip.sh"
[ "$(id -u)" -eq 0 ] || skip_test "needs root"
need_tools setpriv setcap useradd groupadd nmap unshare mount

if [ -z "${HARBINET_PRIVATE_ETC:-}" ]; then
    exec env HARBINET_PRIVATE_ETC=1 unshare -m --propagation private "$0" "$@"
fi

work=$(mktemp -d)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    umount /etc 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in "$work"/out*; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}
wait_for() { # <tenths of a second> <command>...
    local n=$1
    shift
    for _ in $(seq "$n"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
has_line() { grep -q -F -- "$2" "$1" 2>/dev/null; }
cap() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status"; }

# Users and groups of this test only: /etc gets a writable layer here.
mkdir -p "$work/etc-upper" "$work/etc-work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc ||
    skip_test "cannot lay a private layer over /etc"
chmod 0755 "$work"

# The installed layout, with what the package's post-install step does.
stage=$work/root
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || fail "cmake --install failed"
prog=$stage/usr/bin/harbinet
helper=$stage/usr/libexec/harbinet/harbinet-helper
[ -x "$prog" ] && [ -f "$helper" ] || fail "the staged tree lacks the program or the helper"
[ -z "$(getcap "$prog")" ] || fail "the program carries capabilities: $(getcap "$prog")"
if ldd "$helper" | grep -qi 'libQt'; then fail "the helper links Qt: $(ldd "$helper")"; fi
groupadd --system harbinet
chown root:harbinet "$helper"
chmod 0750 "$helper"
setcap cap_net_bind_service,cap_net_raw=ep "$helper" || fail "setcap on the helper"
useradd --no-create-home --shell /usr/sbin/nologin -G harbinet hbmember
useradd --no-create-home --shell /usr/sbin/nologin hboutsider
mkdir -p "$work/home"
chmod 0777 "$work/home"

# run_as <user> <out> [setpriv options]: the program, headless, as that user.
run_as() {
    local user=$1 out=$2
    shift 2
    mkdir -p "$work/home/$user"
    chmod 0777 "$work/home/$user"
    setpriv --reuid="$user" --regid="$user" --init-groups "$@" \
        env -i PATH=/usr/bin:/bin HOME="$work/home/$user" XDG_RUNTIME_DIR="$work/home/$user" \
        QT_PLUGIN_PATH="$plugins" QT_STYLE_OVERRIDE=hostile HARBINET_PROBE_OUT="$work/home/$user/probe" \
        "$prog" --headless --config-dir "$work/home/$user" >"$out" 2>&1 &
    app_pid=$!
}
stop() {
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
}

# A member of the group: the plug-in finds no power, the detector works.
run_as hbmember "$work/out-member"
wait_for 100 has_line "$work/out-member" "Stealth-scan detection is on" || fail "the sensor did not start for a member"
probe=$work/home/hbmember/probe
wait_for 50 test -s "$probe" || fail "the plug-in did not load (no $probe), so the test proves nothing"
grep -q "^CapEff:[[:space:]]*0000000000000000" "$probe" || fail "the plug-in ran with capabilities: $(cat "$probe")"
grep -q "^CapPrm:[[:space:]]*0000000000000000" "$probe" || fail "the plug-in's process may raise capabilities"
grep -q "^packet socket: refused" "$probe" || fail "the plug-in opened a packet socket"
grep -q "^raw socket: refused" "$probe" || fail "the plug-in opened a raw socket"
grep -q "^port 22: refused" "$probe" || fail "the plug-in bound port 22"
helper_pid=$(pgrep -P "$app_pid" -x harbinet-helper) || fail "no helper runs beside the program"
[ "$(cap "$helper_pid" CapEff)" = 0000000000002400 ] || fail "the helper holds $(cap "$helper_pid" CapEff)"
[ "$(stat -c %U /proc/"$helper_pid")" = hbmember ] || fail "the helper does not run as the user"
bash -c 'exec 3<>/dev/tcp/127.0.0.1/6' || fail "port 6 does not listen"
wait_for 50 has_line "$work/out-member" "*** Port Scan detected! ***" || fail "the port-6 scan was not reported"
nmap -n -Pn -T4 --max-retries 1 -sS -p 1-100 -S 127.0.0.77 -e lo 127.0.0.1 >/dev/null 2>&1 || fail "nmap failed"
wait_for 100 has_line "$work/out-member" "SYN scan from 127.0.0.77 to 127.0.0.1" || fail "the spoofed SYN scan was not reported"
stop

# A user outside the group: no low port, no sensor, one remedy.
run_as hboutsider "$work/out-outsider"
remedy="join the group: sudo adduser \$USER harbinet, then log in again"
wait_for 100 has_line "$work/out-outsider" "Stealth-scan detection is off: you may not run the privileged helper" ||
    fail "no sensor line for a user outside the group"
has_line "$work/out-outsider" "$remedy" || fail "the sensor line lacks the remedy"
wait_for 50 has_line "$work/out-outsider" "Binding Socket" || fail "no error for port 6"
has_line "$work/out-outsider" "To fix it: $remedy." || fail "the port-6 error lacks the remedy"
stop

# The service's way: capabilities ambient, no new privileges, the group as a
# supplementary one. The firewall program (started for a port-6 scan) writes
# down its capability sets.
svc=$work/home/hbservice
mkdir -p "$svc"
cat >"$svc/firewall" <<'FW'
#!/bin/sh
grep '^Cap' /proc/self/status >"$(dirname "$0")/firewall.caps"
FW
chmod 0755 "$svc/firewall"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\harbinet\\Harbinet]\n"Edit1_Text"="%s"\n"CheckBox2_Checked"="True"\n\n' \
    "$svc/firewall" >"$svc/registry.reg"
useradd --no-create-home --shell /usr/sbin/nologin -G harbinet hbservice
chown -R hbservice "$svc"
run_as hbservice "$work/out-service" --inh-caps=+net_bind_service,+net_raw --ambient-caps=+net_bind_service,+net_raw \
    --bounding-set=-all,+net_bind_service,+net_raw --no-new-privs
wait_for 100 has_line "$work/out-service" "Stealth-scan detection is on" || fail "the sensor did not start as a service"
[ "$(cap "$app_pid" CapEff)" = 0000000000000000 ] || fail "the program kept $(cap "$app_pid" CapEff)"
[ "$(cap "$app_pid" CapAmb)" = 0000000000000000 ] || fail "the program kept ambient $(cap "$app_pid" CapAmb)"
helper_pid=$(pgrep -P "$app_pid" -x harbinet-helper) || fail "no helper runs beside the service"
[ "$(cap "$helper_pid" CapEff)" = 0000000000002400 ] || fail "the service's helper holds $(cap "$helper_pid" CapEff)"
bash -c 'exec 3<>/dev/tcp/127.0.0.1/6' || fail "port 6 does not listen under the service"
wait_for 100 test -s "$svc/firewall.caps" || fail "the firewall program did not start"
for set in CapInh CapPrm CapEff CapAmb; do
    grep -q "^$set:[[:space:]]*0000000000000000" "$svc/firewall.caps" ||
        fail "the firewall program inherited $set: $(cat "$svc/firewall.caps")"
done
stop
echo "PASS: no capability in the program, its plug-ins or its children; the helper holds both"
