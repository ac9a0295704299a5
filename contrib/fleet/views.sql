-- The event fields as columns (ECS names with '_' for '.').
CREATE OR REPLACE VIEW harbinet_fields AS
SELECT e.id, e.reported, e.host, e.action, e.severity, e.message,
       f ->> 'event.kind'                     AS event_kind,
       (f ->> 'event.start')::timestamptz     AS event_start,
       (f ->> 'event.end')::timestamptz       AS event_end,
       (f ->> 'source.ip')::inet              AS source_ip,
       f ->> 'source.domain'                  AS source_domain,
       (f ->> 'destination.ip')::inet         AS destination_ip,
       (f ->> 'destination.port')::integer    AS destination_port,
       f ->> 'harbinet.scan.id'               AS scan_id,
       f ->> 'harbinet.scan.kind'             AS scan_kind,
       f ->> 'harbinet.scan.ports'            AS scan_ports,
       (f ->> 'harbinet.scan.port_count')::integer AS scan_port_count
FROM harbinet_events e
CROSS JOIN LATERAL (SELECT e.sd -> 'harbinet@32473' AS f) s;

-- (a) Every scan, by host: a listener's scan, or a sensor scan with its
-- latest figures (start, updates and end share a scan id).
CREATE OR REPLACE VIEW harbinet_scans AS
SELECT DISTINCT ON (host, COALESCE(scan_id, id::text))
       host, reported AS last_reported, source_ip, source_domain, destination_ip,
       destination_port, scan_kind, scan_ports, scan_port_count, scan_id, action, message
FROM harbinet_fields
WHERE action IN ('scan', 'sensor-scan-start', 'sensor-scan-update', 'sensor-scan-end')
ORDER BY host, COALESCE(scan_id, id::text), reported DESC, id DESC;

-- (b) Sources seen on at least min_hosts hosts within window: a sweep that
-- each host alone may have seen as one probe.
CREATE OR REPLACE FUNCTION harbinet_sweeps(win interval DEFAULT '1 hour', min_hosts integer DEFAULT 3)
RETURNS TABLE (source_ip inet, hosts bigint, host_names text[], first_seen timestamptz, last_seen timestamptz)
LANGUAGE sql STABLE AS $$
    SELECT source_ip, count(DISTINCT host), array_agg(DISTINCT host ORDER BY host),
           min(reported), max(reported)
    FROM harbinet_fields
    WHERE source_ip IS NOT NULL
      AND action IN ('scan', 'sensor-scan-start', 'probe')
      AND reported >= now() - win
    GROUP BY source_ip
    HAVING count(DISTINCT host) >= min_hosts
    ORDER BY count(DISTINCT host) DESC, source_ip
$$;

CREATE OR REPLACE VIEW harbinet_sweeps AS SELECT * FROM harbinet_sweeps();
