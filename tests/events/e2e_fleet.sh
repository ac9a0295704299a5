#!/bin/bash
# A small fleet inside this private network namespace: three hosts, each in
# its own network and host-name namespace running the program headless with
# its packet sensor, --report-probes and a collector; a collector namespace
# running rsyslogd with contrib/fleet's configuration into PostgreSQL; a
# scanner namespace. All are joined by veth links to one bridge here, with
# addresses on those links only.
#   - One SYN to port 22 of each host: no host reports a scan, each sends a
#     probe in its digest, and the sweep view lists the source on 3 hosts.
#   - An nmap scan of one host arrives with its fields.
#   - With the collector stopped, a host still detects a scan, and the event
#     arrives once the collector is back.
#   - /metrics counts what was made; every JSON line parses.
#   - One host sends over TLS (RFC 5425) with the collector's CA; a program
#     given another CA refuses the collector and sends nothing.
source "$(dirname "$0")/../app/e2e-lib.sh"
bin=${1:?usage: e2e_fleet.sh <harbinet>}
need_tools curl python3 nmap openssl nsenter unshare
source "$(dirname "$0")/collector-lib.sh"
[ -f /usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_gtls.so ] || skip_test "rsyslog-gnutls not installed"

# ---- the network ---------------------------------------------------------------
declare -A nspid
nspid[hub]=$$
# ns NAME sets exec_ns to the prefix that runs a command in that namespace;
# a command started with it in the background is its own process ($! is its
# pid: nsenter execs), which a shell function would not be.
ns() { exec_ns=(nsenter -t "${nspid[$1]}" -n -u); }
in_ns() {
    ns "$1"
    shift
    "${exec_ns[@]}" "$@"
}
named() { [ "$(in_ns "$1" hostname)" = "$1" ]; }
# make_ns NAME ADDRESS: a process holding a network and host-name namespace,
# linked to the bridge.
make_ns() {
    local name=$1 address=$2
    unshare --net --uts sh -c "hostname $name && exec sleep infinity" &
    nspid[$name]=$!
    pids+=("$!")
    wait_for 50 named "$name" || fail "namespace $name"
    ip link add "v-$name" type veth peer name eth0 netns "${nspid[$name]}" || fail "veth for $name"
    ip link set "v-$name" master br0 up
    in_ns "$name" ip link set lo up
    in_ns "$name" ip addr add "$address/24" dev eth0
    in_ns "$name" ip link set eth0 up
}
ip link add br0 type bridge || skip_test "no bridge in this kernel"
ip link set br0 up
ip addr add 10.9.0.254/24 dev br0
make_ns collector 10.9.0.100
make_ns host1 10.9.0.1
make_ns host2 10.9.0.2
make_ns host3 10.9.0.3
make_ns scanner 10.9.0.66
echo "10.9.0.100 collector.fleet.test" >"$work/hosts"

# ---- the collector: PostgreSQL and rsyslogd (plain on 514, TLS on 6514) -------
ns collector
collector_run=("${exec_ns[@]}")
collector_database

# A CA, the collector's certificate for its name, and a CA nobody used.
(
    cd "$work" || exit 1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Fleet test CA" -keyout ca.key -out ca.pem
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other CA" -keyout other.key -out other.pem
    openssl req -newkey rsa:2048 -nodes -subj "/CN=collector.fleet.test" -keyout collector.key -out collector.csr
    printf 'subjectAltName=DNS:collector.fleet.test\n' >san.ext
    openssl x509 -req -in collector.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
        -out collector.pem
) >"$work/openssl.log" 2>&1 || fail "certificates: $(cat "$work/openssl.log")"

# The shipped configuration, plus the TLS input its README describes.
collector_rsyslog_conf "
       defaultNetstreamDriverCAFile=\"$work/ca.pem\"
       defaultNetstreamDriverCertFile=\"$work/collector.pem\"
       defaultNetstreamDriverKeyFile=\"$work/collector.key\"" \
    'input(type="imtcp" port="6514" ruleset="harbinet" streamDriver.name="gtls" streamDriver.mode="1"
      streamDriver.authMode="anon")'
start_rsyslog 514 6514

# ---- the hosts -------------------------------------------------------------------
# The digest every 2 s rather than 10, so the test need not wait long.
# start_host NAME NAMESPACE [options]
start_host() {
    local name=$1 ns=$2
    shift 2
    mkdir -p "$work/cfg-$name"
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\harbinet\\Sensor]\n"ProbeIntervalMs"="2000"\n\n' \
        >"$work/cfg-$name/registry.reg"
    # The collector's name from the hosts file only: a private mount namespace.
    ns "$ns"
    "${exec_ns[@]}" unshare --mount sh -c 'mount --bind "$1" /etc/hosts && shift && exec "$@"' - "$work/hosts" \
        "$bin" --headless --config-dir "$work/cfg-$name" --log-format=json "$@" >"$work/out-$name" 2>"$work/err-$name" &
    pids+=("$!")
}
host_fail() {
    local h
    for h in host1 host2 host3 "$@"; do
        echo "--- $h"
        cat "$work/out-$h" "$work/err-$h" 2>/dev/null
    done
    echo "--- rsyslogd"
    cat "$work/rsyslog.log"
    fail "$1"
}
fleet_options=(--report-probes --metrics-listen 127.0.0.1:9464)
start_host host1 host1 --syslog-server 10.9.0.100 "${fleet_options[@]}"
start_host host2 host2 --syslog-server 10.9.0.100 "${fleet_options[@]}"
start_host host3 host3 --syslog-server tls://collector.fleet.test --syslog-ca "$work/ca.pem" "${fleet_options[@]}"
sensor_on() { grep -q 'Stealth-scan detection is on' "$work/out-$1"; }
for h in host1 host2 host3; do
    wait_for 150 sensor_on "$h" || host_fail "the sensor of $h did not start"
done

# is <count> <command...>: the command's answer, asked anew on each call.
is() {
    local want=$1
    shift
    [ "$("$@")" = "$want" ]
}
hosts_in_db() { sql "SELECT count(DISTINCT host) FROM harbinet_events"; }

# Every host greets the collector (its first lines are events too), the
# third over TLS.
wait_for 300 is 3 hosts_in_db || host_fail "not every host reached the collector: $(sql 'SELECT host, action FROM harbinet_events')"

# ---- a sweep no host reports -------------------------------------------------------
in_ns scanner nmap -n -Pn -sS -p 22 --max-retries 0 10.9.0.1 10.9.0.2 10.9.0.3 >"$work/nmap-sweep" 2>&1 \
    || host_fail "nmap: $(cat "$work/nmap-sweep")"
sweep_hosts() { sql "SELECT hosts FROM harbinet_sweeps('1 hour', 3) WHERE source_ip = '10.9.0.66'"; }
wait_for 300 is 3 sweep_hosts || host_fail "sweep view: $(sql "SELECT * FROM harbinet_sweeps('1 hour', 1)")"
[ "$(sql "SELECT count(*) FROM harbinet_scans WHERE source_ip = '10.9.0.66'")" = 0 ] \
    || host_fail "a host reported the one-probe sweep as a scan"
row=$(sql "SELECT destination_ip, destination_port, scan_kind FROM harbinet_fields
           WHERE action = 'probe' AND source_ip = '10.9.0.66' AND host = 'host2'")
[ "$row" = "10.9.0.2|22|SYN" ] || host_fail "probe row: $row"

# ---- a scan of one host arrives with all its fields ----------------------------------
in_ns scanner nmap -n -Pn -sS -p 1-200 10.9.0.1 >"$work/nmap-scan" 2>&1 || host_fail "nmap: $(cat "$work/nmap-scan")"
scan_row() {
    sql "SELECT host, destination_ip, scan_kind, scan_port_count, scan_id <> ''
         FROM harbinet_scans WHERE source_ip = '10.9.0.66'"
}
wait_for 300 is "host1|10.9.0.1|SYN|200|t" scan_row || host_fail "scan row: $(scan_row)"
[ "$(sql "SELECT count(*) FROM harbinet_fields WHERE action = 'sensor-scan-start' AND event_start IS NOT NULL
          AND event_start <= event_end AND source_ip = '10.9.0.66'")" = 1 ] || host_fail "scan start without its times"

# ---- the collector goes away: detection goes on, nothing is lost ----------------------
kill "$rsyslog_pid"
wait "$rsyslog_pid" 2>/dev/null
in_ns scanner nmap -n -Pn -sS -p 1-200 10.9.0.2 >"$work/nmap-scan2" 2>&1 || host_fail "nmap: $(cat "$work/nmap-scan2")"
scan_on_host2() { grep -c '"action":"sensor-scan-start".*"10.9.0.66"' "$work/out-host2"; }
wait_for 150 is 1 scan_on_host2 || host_fail "host2 did not detect the scan while the collector was away"
wait_for 150 grep -q 'unreachable' "$work/out-host2" || host_fail "no line about the collector going away"
start_rsyslog 514 6514
wait_for 400 grep -q 'reachable again; 0 events dropped' "$work/out-host2" || host_fail "no line about the collector coming back"
host2_scans() { sql "SELECT count(*) FROM harbinet_scans WHERE host = 'host2' AND source_ip = '10.9.0.66'"; }
wait_for 300 is 1 host2_scans || host_fail "the scan made while the collector was away did not arrive"

# ---- metrics: host1 saw one SYN scan and one probe ------------------------------------
in_ns host1 curl -sf http://127.0.0.1:9464/metrics >"$work/metrics" || host_fail "scrape"
grep -qx 'harbinet_scans_total{kind="SYN"} 1' "$work/metrics" || host_fail "metrics: $(cat "$work/metrics")"
grep -qE '^harbinet_probes_reported_total [1-9][0-9]*$' "$work/metrics" || host_fail "probes: $(cat "$work/metrics")"

# ---- every line on standard output is one JSON object ---------------------------------
python3 - "$work"/out-host{1,2,3} <<'PY' || host_fail "JSON lines"
import json, sys
for path in sys.argv[1:]:
    lines = open(path).read().splitlines()
    assert lines, path + ": no output"
    actions = [json.loads(line)["event"]["action"] for line in lines]
    assert "probe" in actions, path + ": no probe"
PY

# ---- a collector whose certificate the host cannot check gets nothing ------------------
# (It runs in this namespace, whose address on the bridge reaches the collector.)
start_host untrusted hub --no-sensor --syslog-server tls://collector.fleet.test --syslog-ca "$work/other.pem"
wait_for 150 grep -q 'Syslog collector .* unreachable (' "$work/out-untrusted" \
    || host_fail "no refusal of an untrusted collector" untrusted
[ "$(sql "SELECT count(*) FROM harbinet_events WHERE host = '$(hostname)'")" = 0 ] \
    || host_fail "events reached a collector the host could not check"
echo "fleet: sweep seen on 3 hosts, scan fields, outage without loss, metrics, JSON lines, TLS checked"
