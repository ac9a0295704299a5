-- One row per Harbinet event, as rsyslog's ompgsql stores it
-- (harbinet-collector.conf). sd holds the structured data parsed by
-- mmpstrucdata: {"harbinet@32473": {"source.ip": ..., ...}}.
CREATE TABLE IF NOT EXISTS harbinet_events (
    id        bigserial PRIMARY KEY,
    received  timestamptz NOT NULL DEFAULT now(),
    reported  timestamptz NOT NULL,
    host      text NOT NULL,
    action    text NOT NULL,
    severity  smallint NOT NULL,
    sd        jsonb NOT NULL,
    message   text NOT NULL
);
CREATE INDEX IF NOT EXISTS harbinet_events_reported ON harbinet_events (reported);
CREATE INDEX IF NOT EXISTS harbinet_events_action ON harbinet_events (action);
