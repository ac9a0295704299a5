#include "events/TSyslogTarget.h"

namespace {

bool ParsePort(const QString &text, quint16 &port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // toUInt accepts a leading '+', so it is refused here; "0", "65536" and "" all fail, "514"
    // gives 514.
    if (!ok || value == 0 || value > 65535 || text.startsWith(QLatin1Char('+')))
        return false;
    port = static_cast<quint16>(value);
    return true;
}

// A host name or address: letters, digits, '.', '-', '_' and, inside
// brackets, ':'. Nothing that could become a second argument or a URL part.
bool PlainHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QChar c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-') &&
            c != QLatin1Char('_'))
            return false;
    return true;
}

} // namespace

bool TSyslogTarget::Parse(const QString &text, TSyslogTarget &out, QString &error)
{
    TSyslogTarget target;
    QString rest = text.trimmed();
    if (rest.startsWith(QLatin1String("tls://"))) {
        target.Tls = true;
        // A TLS target starts at 6514; a port written after the host still overrides it.
        target.Port = TlsPort;
        rest = rest.mid(6);
    } else if (rest.startsWith(QLatin1String("tcp://"))) {
        rest = rest.mid(6);
    }
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            error = QStringLiteral("'%1': missing ']'").arg(text);
            return false;
        }
        // "[::1]:514" gives Host "::1" and portText "514".
        target.Host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                error = QStringLiteral("'%1': expected ':PORT' after ']'").arg(text);
                return false;
            }
            portText = after.mid(1);
        }
        // Starts false for "[]", so empty brackets are refused.
        bool hexOrColon = !target.Host.isEmpty();
        for (const QChar c : target.Host)
            hexOrColon = hexOrColon && (c == QLatin1Char(':') || c == QLatin1Char('.') ||
                                        (c.unicode() < 128 && QChar(c).isLetterOrNumber()));
        if (!hexOrColon) {
            error = QStringLiteral("'%1': not an IPv6 address in brackets").arg(text);
            return false;
        }
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            // More than one colon means an unbracketed IPv6 address such as "::1", which would
            // otherwise be split at its last colon.
            if (rest.indexOf(QLatin1Char(':')) != colon) {
                error = QStringLiteral("'%1': write an IPv6 address in brackets, [addr]:port").arg(text);
                return false;
            }
            portText = rest.mid(colon + 1);
            rest = rest.left(colon);
        }
        target.Host = rest;
        if (!PlainHost(target.Host)) {
            error = QStringLiteral("'%1': not a host name or address").arg(text);
            return false;
        }
    }
    // A null portText means no port was written, so the default stays; "host:" gives an empty,
    // non-null one, which ParsePort refuses.
    if (!portText.isNull() && !ParsePort(portText, target.Port)) {
        error = QStringLiteral("'%1': the port must be a number from 1 to 65535").arg(text);
        return false;
    }
    out = target;
    return true;
}

QString TSyslogTarget::ToString() const
{
    const QString host = Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + Host + QLatin1Char(']') : Host;
    return (Tls ? QStringLiteral("tls://") : QString()) + host + QLatin1Char(':') + QString::number(Port);
}
