#!/bin/bash
# The program against a real collector: rsyslogd with contrib/fleet's
# configuration storing into a real PostgreSQL, all inside this private
# network namespace. Scans arrive with their fields; while the collector is
# down detection goes on and the events wait; /metrics counts the scans;
# every line of --log-format=json parses.
source "$(dirname "$0")/../app/e2e-lib.sh"
bin=${1:?usage: e2e_collector.sh <harbinet>}
need_tools curl python3
source "$(dirname "$0")/collector-lib.sh"
ip link set lo up

# PostgreSQL and rsyslogd with the shipped configuration, nothing else, on
# 127.0.0.1 of this namespace only.
collector_database
collector_rsyslog_conf
start_rsyslog

"$bin" --headless --no-sensor --config-dir "$work/cfg" --log-format=json --syslog-server 127.0.0.1 \
    --metrics-listen 127.0.0.1:9464 >"$work/out" 2>"$work/err" &
app_pid=$!
wait_for 100 grep -q 'Listening on port 6\|"scan"\|Stealth-scan' "$work/out" || fail "the program did not start"
wait_for 100 curl -sf -o /dev/null http://127.0.0.1:9464/metrics || fail "no /metrics"

scan() { exec 3<>/dev/tcp/127.0.0.1/6 && exec 3>&-; }
scans_in_db() { sql "SELECT count(*) FROM harbinet_scans WHERE source_ip = '127.0.0.1' AND destination_port = 6"; }
scans_on_stdout() { grep -c '"action":"scan"' "$work/out"; }
# is <count> <function>: the function's answer, asked anew on each call, is
# count (wait_for repeats the call; a "$(...)" in its arguments would be
# asked once).
is() { [ "$("$2")" = "$1" ]; }

# One scan arrives with its fields.
scan
wait_for 150 is 1 scans_in_db || fail "scan not in the database: $(sql 'SELECT * FROM harbinet_events')"
row=$(sql "SELECT host, scan_kind, scan_id <> '', destination_ip, message FROM harbinet_scans")
[ "$row" = "$(hostname)|connect|t|127.0.0.1|*** Port Scan detected! ***" ] || fail "scan row: $row"

# The collector goes away: detection goes on, the events wait, one line says so.
kill "$rsyslog_pid"; wait "$rsyslog_pid" 2>/dev/null
scan; scan
wait_for 100 is 3 scans_on_stdout || fail "scans lost while the collector was away"
wait_for 100 grep -q 'unreachable' "$work/out" || fail "no line about the collector going away"
start_rsyslog
wait_for 400 grep -q 'reachable again; 0 events dropped' "$work/out" || fail "no line about the collector coming back"
wait_for 150 is 3 scans_in_db || fail "queued scans did not arrive: $(scans_in_db)"
[ "$(sql "SELECT count(*) FROM harbinet_sweeps('1 hour', 1) WHERE source_ip = '127.0.0.1'")" = 1 ] || fail "sweep view"

# The metrics match the scans made.
curl -sf http://127.0.0.1:9464/metrics >"$work/metrics" || fail "scrape"
grep -qx 'harbinet_scans_total{kind="connect"} 3' "$work/metrics" || fail "metrics: $(cat "$work/metrics")"
grep -qE '^harbinet_connections_held [0-9]+$' "$work/metrics" || fail "no connections gauge: $(cat "$work/metrics")"

# Every line of standard output is one JSON object.
python3 - "$work/out" <<'PY' || fail "JSON lines"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert lines, "no output"
for line in lines:
    obj = json.loads(line)
    assert "@timestamp" in obj and "event" in obj and "message" in obj, line
PY
echo "collector: 3 scans stored, queue drained after the outage, metrics and JSON lines checked"
