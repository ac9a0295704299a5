#pragma once

#include <QByteArray>
#include <QString>

#include "events/TFleetEvent.h"

// The two machine forms of an event. Both carry the same fields.
class TEventFormat {
public:
    // Where the event happened: this machine's name and process.
    struct TOrigin {
        QString HostName;
        qint64 ProcessId = 0;
    };

    // RFC 5424 structured-data id. 32473 is the private enterprise number
    // RFC 5612 sets aside for documentation; a site with its own number can
    // rewrite it at the collector.
    static constexpr const char *SdId = "harbinet@32473";
    // Longest syslog message we send: RFC 5424 receivers must accept 480
    // octets and should accept 2048; longer console texts are cut.
    static constexpr int MaxSyslogBytes = 2048;

    // One JSON object (no line end), ECS field names nested as objects.
    static QByteArray Json(const TFleetEvent &event, const TOrigin &origin);
    // One RFC 5424 message (no framing): facility security (4), the event's
    // severity, MSGID the action, the fields as structured data, the text as MSG.
    static QByteArray Syslog(const TFleetEvent &event, const TOrigin &origin);
    // RFC 6587 octet counting: "<length> <message>".
    static QByteArray OctetCounted(const QByteArray &message);
    // "2026-12-12T19:40:01.123+01:00".
    static QString Timestamp(const QDateTime &time);
};
