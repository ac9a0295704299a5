# The collector's side of the fleet tests: a real PostgreSQL holding
# contrib/fleet's schema and views, and rsyslogd with contrib/fleet's
# configuration. Sourced after tests/app/e2e-lib.sh. collector_run is the
# command prefix that runs a command where the collector lives (empty: in
# this namespace); a command started with it in the background must be its
# own process (nsenter execs, a shell function would not).
fleet="$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../contrib/fleet")"
collector_run=()
need_tools rsyslogd runuser
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$pgbin/initdb" ] || skip_test "PostgreSQL server not installed"
[ -f /usr/lib/x86_64-linux-gnu/rsyslog/ompgsql.so ] || skip_test "rsyslog-pgsql not installed"

psql_() { "${collector_run[@]}" runuser -u postgres -- psql -h 127.0.0.1 -p 5432 -v ON_ERROR_STOP=1 -qtA "$@"; }
sql() { psql_ -d harbinet -c "$1"; }

# PostgreSQL on 127.0.0.1:5432 where the collector lives, stopped at exit;
# the database harbinet, owned by the role rsyslog, with the schema and views.
collector_database() {
    chmod 755 "$work"
    mkdir "$work/pg" "$work/pgsock" && chown postgres "$work/pg" "$work/pgsock"
    runuser -u postgres -- "$pgbin/initdb" -D "$work/pg" -A trust >"$work/initdb.log" 2>&1 \
        || fail "initdb: $(cat "$work/initdb.log")"
    "${collector_run[@]}" runuser -u postgres -- "$pgbin/pg_ctl" -D "$work/pg" -l "$work/pgsock/pg.log" -w -t 60 \
        -o "-k $work/pgsock -c listen_addresses=127.0.0.1 -p 5432" start >/dev/null \
        || fail "postgres: $(cat "$work/pgsock/pg.log")"
    trap 'runuser -u postgres -- "$pgbin/pg_ctl" -D "$work/pg" -m immediate stop >/dev/null 2>&1; e2e_cleanup' EXIT
    psql_ -d postgres -c "CREATE ROLE rsyslog LOGIN PASSWORD 'change-me'" -c "CREATE DATABASE harbinet OWNER rsyslog" \
        || fail "create database"
    "${collector_run[@]}" runuser -u postgres -- psql -h 127.0.0.1 -U rsyslog -d harbinet -v ON_ERROR_STOP=1 -q \
        -f "$fleet/schema.sql" -f "$fleet/views.sql" >"$work/sql.log" 2>&1 || fail "schema: $(cat "$work/sql.log")"
}

# rsyslogd's configuration: the shipped one, with $1 added to its global()
# settings and $2 after it.
collector_rsyslog_conf() {
    cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work"$1)
include(file="$fleet/harbinet-collector.conf")
$2
CONF
}

# Starts rsyslogd (rsyslog_pid) and waits until each port given (514 when
# none) takes connections.
start_rsyslog() {
    "${collector_run[@]}" rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslog.pid" >>"$work/rsyslog.log" 2>&1 &
    rsyslog_pid=$!
    pids+=("$rsyslog_pid")
    local port
    for port in "${@:-514}"; do
        wait_for 100 "${collector_run[@]}" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null \
            || fail "rsyslogd: $(cat "$work/rsyslog.log")"
    done
}
