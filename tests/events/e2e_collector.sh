#!/bin/bash
# The program against a real collector: rsyslogd with contrib/fleet's
# configuration storing into a real PostgreSQL, all inside this private
# network namespace. Scans arrive with their fields; while the collector is
# down detection goes on and the events wait; /metrics counts the scans;
# every line of --log-format=json parses.
source "$(dirname "$0")/../app/e2e-lib.sh"
bin=${1:?usage: e2e_collector.sh <harbinet>}
fleet="$(dirname "$0")/../../contrib/fleet"
need_tools rsyslogd curl python3 runuser
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$pgbin/initdb" ] || skip_test "PostgreSQL server not installed"
[ -f /usr/lib/x86_64-linux-gnu/rsyslog/ompgsql.so ] || skip_test "rsyslog-pgsql not installed"
ip link set lo up
chmod 755 "$work"

# PostgreSQL on 127.0.0.1 of this namespace only.
mkdir "$work/pg" "$work/pgsock" && chown postgres "$work/pg" "$work/pgsock"
runuser -u postgres -- "$pgbin/initdb" -D "$work/pg" -A trust >"$work/initdb.log" 2>&1 || fail "initdb: $(cat "$work/initdb.log")"
runuser -u postgres -- "$pgbin/pg_ctl" -D "$work/pg" -l "$work/pgsock/pg.log" -w -t 60 \
    -o "-k $work/pgsock -c listen_addresses=127.0.0.1 -p 5432" start >/dev/null || fail "postgres: $(cat "$work/pgsock/pg.log")"
psql_() { runuser -u postgres -- psql -h 127.0.0.1 -p 5432 -v ON_ERROR_STOP=1 -qtA "$@"; }
trap 'runuser -u postgres -- "$pgbin/pg_ctl" -D "$work/pg" -m immediate stop >/dev/null 2>&1; e2e_cleanup' EXIT
psql_ -d postgres -c "CREATE ROLE rsyslog LOGIN PASSWORD 'change-me'" -c "CREATE DATABASE harbinet OWNER rsyslog" \
    || fail "create database"
runuser -u postgres -- psql -h 127.0.0.1 -U rsyslog -d harbinet -v ON_ERROR_STOP=1 -q \
    -f "$fleet/schema.sql" -f "$fleet/views.sql" >"$work/sql.log" 2>&1 || fail "schema: $(cat "$work/sql.log")"
sql() { psql_ -d harbinet -c "$1"; }

# rsyslogd with the shipped configuration, nothing else.
cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work")
include(file="$(realpath "$fleet/harbinet-collector.conf")")
CONF
start_rsyslog() {
    rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslog.pid" >>"$work/rsyslog.log" 2>&1 &
    rsyslog_pid=$!
    pids+=("$rsyslog_pid")
    wait_for 100 bash -c 'exec 3<>/dev/tcp/127.0.0.1/514' 2>/dev/null || fail "rsyslogd: $(cat "$work/rsyslog.log")"
}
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
