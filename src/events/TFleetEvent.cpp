/*
 * Maps event actions to the names and syslog severities collectors see, and turns a packet
 * sensor's scan event into a fleet event with the fields ECS expects.
 */
#include "events/TFleetEvent.h"

#include "sensor/TScanEvent.h"

const char *TFleetEvent::ActionName(TAction action)
{
    switch (action) {
    case TAction::Scan:
        return "scan";
    case TAction::SensorScanStart:
        return "sensor-scan-start";
    case TAction::SensorScanUpdate:
        return "sensor-scan-update";
    case TAction::SensorScanEnd:
        return "sensor-scan-end";
    case TAction::ScansSuppressed:
        return "scans-suppressed";
    case TAction::Flood:
        return "flood";
    case TAction::Error:
        return "error";
    case TAction::Notice:
        return "notice";
    case TAction::Probe:
        return "probe";
    }
    // Reached only for a value outside the enumerators, so such an action is named like a notice.
    return "notice";
}

int TFleetEvent::Severity() const
{
    switch (Action) {
    case TAction::Error:
        return 3;
    case TAction::Notice:
    case TAction::Probe:
        return 6;
    default:
        return 4;
    }
}

const char *TFleetEvent::EcsKind() const
{
    // Severity 4 or lower (4 warning, 3 error) is an alert; notices and probes at 6 are plain
    // events.
    return Severity() <= 4 ? "alert" : "event";
}

TFleetEvent TFleetEvent::FromScanEvent(const TScanEvent &event, const QString &text, const QString &run)
{
    using Phase = TScanEvent::TPhase;
    TFleetEvent out;
    switch (event.Phase) {
    case Phase::Started:
        out.Action = TAction::SensorScanStart;
        break;
    case Phase::Updated:
        out.Action = TAction::SensorScanUpdate;
        break;
    case Phase::Ended:
        out.Action = TAction::SensorScanEnd;
        break;
    // Suppressed and stopped events return early with only their count or text: no addresses,
    // ports, times or scan id.
    case Phase::Suppressed:
        out.Action = TAction::ScansSuppressed;
        out.Count = event.Count;
        out.Message = text;
        return out;
    case Phase::Stopped:
        out.Action = TAction::Error;
        out.Message = text;
        return out;
    case Phase::Probed:
        out.Action = TAction::Probe;
        out.ProbesOmitted = event.Count;
        break;
    }
    out.SourceIp = QString::fromStdString(event.Source.ToString());
    // A destination with family 0 is left out, so DestinationIp stays empty.
    if (event.Destination.Family != 0)
        out.DestinationIp = QString::fromStdString(event.Destination.ToString());
    // Copies at most MaxFirstPorts ports even if FirstPortCount claims more, so the array is never
    // read past its end.
    for (int i = 0; i < event.FirstPortCount && i < TScanEvent::MaxFirstPorts; ++i)
        out.Ports.append(event.FirstPorts[static_cast<size_t>(i)]);
    out.PortCount = event.PortCount;
    out.Kind = QString::fromLatin1(TScanEvent::KindName(event.Kind));
    // A digest entry is no scan: nothing to tie together.
    if (event.Phase != Phase::Probed)
        out.ScanId = run + QStringLiteral("-sensor-") + QString::number(event.Id);
    out.FirstMs = event.FirstMs;
    out.LastMs = event.LastMs;
    // Count holds the number of sources only for a distributed scan, and 0 for any other shape.
    out.Count = event.Shape == TScanEvent::TShape::Distributed ? event.SourceCount : 0;
    // An empty console text falls back to the sensor's own summary.
    out.Message = text.isEmpty() ? QString::fromStdString(event.Summary()) : text;
    return out;
}
