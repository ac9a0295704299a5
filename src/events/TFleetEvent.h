#pragma once

#include <cstdint>

#include <QDateTime>
#include <QList>
#include <QString>

struct TScanEvent;

// One event as machines see it: the console's text with its facts apart.
// Field names follow ECS, the common schema for security events that log
// collectors, search engines and detection rules already map, so a fleet
// needs no parsing rules of its own. Fields ECS lacks live under "harbinet.".
struct TFleetEvent {
    // New actions go at the end; their names are what collectors store.
    enum class TAction {
        Scan,             // a connection to port 6 or a monitor port
        SensorScanStart,  // the packet sensor: a source crossed the threshold
        SensorScanUpdate, // the same scan goes on
        SensorScanEnd,    // quiet for the port window: the totals
        ScansSuppressed,  // scanning sources left unreported this second
        Flood,            // a scanner sends data on its held connection
        Error,            // an error text
        Notice,           // any other console line
        Probe,            // a source that touched us below the threshold
    };

    TAction Action = TAction::Notice;
    QDateTime Time;
    QString SourceIp;
    QString SourceDomain; // reverse name, when known
    QString DestinationIp;
    // Ports in the order they were first touched (at most a few).
    QList<quint16> Ports;
    quint32 PortCount = 0;
    QString Kind; // "connect", "SYN", "UDP", ...
    // Ties a sensor scan's start, updates and end together.
    QString ScanId;
    // ScansSuppressed: how many sources.
    quint32 Count = 0;
    // Probe: probes of sources left out of the same digest (it lists a bounded number).
    quint32 ProbesOmitted = 0;
    // First and last packet, milliseconds since the epoch; 0 when unknown.
    qint64 FirstMs = 0;
    qint64 LastMs = 0;
    // What the console shows.
    QString Message;

    // "scan", "sensor-scan-start", ...
    static const char *ActionName(TAction action);
    // RFC 5424 severity: 4 (warning) for scans and floods, 3 for errors, 6 for the rest.
    int Severity() const;
    // ECS event.kind: "alert" for what an operator acts on, "event" otherwise.
    const char *EcsKind() const;
    // The packet sensor's event, with its console text; its id is prefixed
    // with run, so ids stay apart across restarts.
    static TFleetEvent FromScanEvent(const TScanEvent &event, const QString &text, const QString &run);
};
