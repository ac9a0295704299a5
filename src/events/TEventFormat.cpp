/*
 * Renders a fleet event as a compact JSON record with ECS-style field names, or as an RFC 5424
 * syslog message that carries the same fields in one structured-data element, and frames a message
 * by octet counting. Both renderers leave out empty texts and numbers that are not positive, so an
 * unset field never appears. The helpers build the JSON sub-objects, pick the single destination
 * port, and sanitize syslog header fields and message text. Syslog adds the message last and cuts
 * it to the room the header leaves under MaxSyslogBytes.
 */
#include "events/TEventFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// The syslog facility number; the PRI value is the facility times 8 plus the event's severity.
constexpr int SecurityFacility = 4;

QJsonObject EventObject(const TFleetEvent &event)
{
    QJsonObject object{{QStringLiteral("action"), QString::fromLatin1(TFleetEvent::ActionName(event.Action))},
                       {QStringLiteral("kind"), QString::fromLatin1(event.EcsKind())},
                       {QStringLiteral("severity"), event.Severity()}};
    // Zero milliseconds marks an unset time, so start and end are left out rather than shown as
    // the epoch.
    if (event.FirstMs > 0)
        object.insert(QStringLiteral("start"), TEventFormat::Timestamp(QDateTime::fromMSecsSinceEpoch(event.FirstMs)));
    if (event.LastMs > 0)
        object.insert(QStringLiteral("end"), TEventFormat::Timestamp(QDateTime::fromMSecsSinceEpoch(event.LastMs)));
    return object;
}

QJsonObject HarbinetObject(const TFleetEvent &event)
{
    QJsonObject scan;
    if (!event.ScanId.isEmpty())
        scan.insert(QStringLiteral("id"), event.ScanId);
    if (!event.Kind.isEmpty())
        scan.insert(QStringLiteral("kind"), event.Kind);
    if (!event.Ports.isEmpty()) {
        QJsonArray ports;
        for (const quint16 port : event.Ports)
            ports.append(port);
        scan.insert(QStringLiteral("ports"), ports);
    }
    if (event.PortCount > 0)
        scan.insert(QStringLiteral("port_count"), qint64(event.PortCount));
    QJsonObject object;
    // The scan object, and the whole result, may come out empty; Json then leaves out the harbinet
    // key.
    if (!scan.isEmpty())
        object.insert(QStringLiteral("scan"), scan);
    if (event.Count > 0)
        object.insert(QStringLiteral("sources"), qint64(event.Count));
    if (event.ProbesOmitted > 0)
        object.insert(QStringLiteral("probes_omitted"), qint64(event.ProbesOmitted));
    return object;
}

// The one destination port ECS has room for: a listener's port, or a scan of one port.
int SinglePort(const TFleetEvent &event)
{
    // Zero means no port, and both renderers skip it. Ports {22} with PortCount 0 or 1 gives 22;
    // Ports {22} with PortCount 5, or two listed ports, gives 0.
    return event.Ports.size() == 1 && event.PortCount <= 1 ? event.Ports.first() : 0;
}

QString PortList(const TFleetEvent &event)
{
    QStringList ports;
    for (const quint16 port : event.Ports)
        ports.append(QString::number(port));
    return ports.join(QLatin1Char(','));
}

// PARAM-VALUE escapes: '"', '\' and ']' get a backslash (RFC 5424 6.3.3).
// Appends value as an SD-PARAM value: '"', '\\' and ']' escaped.
void AppendSdValue(QByteArray &out, const QString &value)
{
    // The loop works on the UTF-8 bytes. Every byte of a multi-byte sequence is 0x80 or above, so
    // it never matches and passes through unchanged.
    for (const char c : value.toUtf8()) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
}

// HOSTNAME, APP-NAME and MSGID are printable US-ASCII without spaces.
QByteArray HeaderField(const QString &value, int maxLength)
{
    QByteArray out;
    // The value is cut to maxLength bytes first, and then every byte outside 33 to 126 becomes
    // '_', one per byte, so "my host" becomes "my_host". An empty result becomes "-", the RFC 5424
    // nil value.
    for (const char c : value.toUtf8().left(maxLength)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte > 32 && byte < 127 ? c : '_';
    }
    return out.isEmpty() ? QByteArrayLiteral("-") : out;
}

// Control characters as \xNN, as on standard output: one event, one record.
QByteArray MessageText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            out += QByteArrayLiteral("\\x") + QByteArray::number(byte, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

// Cuts bytes to at most limit without splitting a UTF-8 sequence.
QByteArray CutUtf8(const QByteArray &bytes, qsizetype limit)
{
    if (bytes.size() <= limit)
        return bytes;
    // A negative limit, which happens when the header alone fills the budget, clamps to 0.
    // Stepping back over continuation bytes (10xxxxxx) lands the cut on the start of a sequence.
    // For example, "a€" (61 E2 82 AC) with limit 3 steps back from AC past 82 to E2 and keeps only
    // "a".
    qsizetype end = qMax<qsizetype>(limit, 0);
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

} // namespace

QString TEventFormat::Timestamp(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The offset is in seconds: -19800 gives 330 minutes and the suffix "-05:30", and UTC gives
    // "+00:00".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60 % 100, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray TEventFormat::Json(const TFleetEvent &event, const TOrigin &origin)
{
    // These four keys are always present; source, destination and harbinet are added only when
    // they have content.
    QJsonObject object{{QStringLiteral("@timestamp"), Timestamp(event.Time)},
                       {QStringLiteral("event"), EventObject(event)},
                       {QStringLiteral("host"), QJsonObject{{QStringLiteral("hostname"), origin.HostName}}},
                       {QStringLiteral("message"), event.Message}};
    QJsonObject source;
    if (!event.SourceIp.isEmpty())
        source.insert(QStringLiteral("ip"), event.SourceIp);
    if (!event.SourceDomain.isEmpty())
        source.insert(QStringLiteral("domain"), event.SourceDomain);
    if (!source.isEmpty())
        object.insert(QStringLiteral("source"), source);
    QJsonObject destination;
    if (!event.DestinationIp.isEmpty())
        destination.insert(QStringLiteral("ip"), event.DestinationIp);
    if (const int port = SinglePort(event))
        destination.insert(QStringLiteral("port"), port);
    if (!destination.isEmpty())
        object.insert(QStringLiteral("destination"), destination);
    const QJsonObject harbinet = HarbinetObject(event);
    if (!harbinet.isEmpty())
        object.insert(QStringLiteral("harbinet"), harbinet);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray TEventFormat::Syslog(const TFleetEvent &event, const TOrigin &origin)
{
    // Appended in place: an event is sent for every scan, so no temporaries.
    QByteArray sd;
    sd.reserve(512);
    sd.append('[').append(SdId);
    const auto param = [&sd](const char *name, const QString &value) {
        if (value.isEmpty())
            return;
        sd.append(' ').append(name).append("=\"");
        AppendSdValue(sd, value);
        sd.append('"');
    };
    // A number goes through param only when it is positive, so zero counts and the absent port are
    // left out.
    const auto number = [&param](const char *name, qint64 value) {
        if (value > 0)
            param(name, QString::number(value));
    };
    param("event.action", QString::fromLatin1(TFleetEvent::ActionName(event.Action)));
    param("event.kind", QString::fromLatin1(event.EcsKind()));
    if (event.FirstMs > 0)
        param("event.start", Timestamp(QDateTime::fromMSecsSinceEpoch(event.FirstMs)));
    if (event.LastMs > 0)
        param("event.end", Timestamp(QDateTime::fromMSecsSinceEpoch(event.LastMs)));
    param("source.ip", event.SourceIp);
    param("source.domain", event.SourceDomain);
    param("destination.ip", event.DestinationIp);
    number("destination.port", SinglePort(event));
    param("harbinet.scan.id", event.ScanId);
    param("harbinet.scan.kind", event.Kind);
    param("harbinet.scan.ports", PortList(event));
    number("harbinet.scan.port_count", event.PortCount);
    number("harbinet.sources", event.Count);
    number("harbinet.probes_omitted", event.ProbesOmitted);
    sd += ']';

    // Severity 4, for example, gives PRI 36.
    const int pri = SecurityFacility * 8 + event.Severity();
    // The header fields follow RFC 5424 order: PRI and version 1, timestamp, hostname of up to 255
    // bytes, the fixed APP-NAME harbinet, PROCID ("-" unless positive), MSGID from the action name
    // of up to 32 bytes, and then the structured data.
    QByteArray head = '<' + QByteArray::number(pri) + QByteArrayLiteral(">1 ") + Timestamp(event.Time).toLatin1() +
                      ' ' + HeaderField(origin.HostName, 255) + QByteArrayLiteral(" harbinet ") +
                      (origin.ProcessId > 0 ? QByteArray::number(origin.ProcessId) : QByteArrayLiteral("-")) + ' ' +
                      HeaderField(QString::fromLatin1(TFleetEvent::ActionName(event.Action)), 32) + ' ' + sd;
    const QByteArray text = MessageText(event.Message);
    // Without a message, no separating space follows the structured data.
    if (text.isEmpty())
        return head;
    head += ' ';
    // The space is added before the budget is taken, so the message gets at most the room left
    // under MaxSyslogBytes.
    return head + CutUtf8(text, MaxSyslogBytes - head.size());
}

QByteArray TEventFormat::OctetCounted(const QByteArray &message)
{
    // Made to measure: a frame waits in the collector's queue, where the
    // spare room of a grown array would double what the queue holds.
    const QByteArray length = QByteArray::number(message.size());
    QByteArray frame;
    frame.reserve(length.size() + 1 + message.size());
    // The frame is the decimal byte length, one space and then the message, so "hello" becomes "5
    // hello".
    frame.append(length).append(' ').append(message);
    return frame;
}
