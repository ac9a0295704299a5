#pragma once

#include <QString>

// Where syslog goes: "HOST[:PORT]", "[v6addr]:PORT", or with "tls://" in
// front for RFC 5425 (TLS, the collector's certificate checked).
struct TSyslogTarget {
    // RFC 6587 plain TCP has no assigned port; 514 is what collectors use.
    static constexpr quint16 PlainPort = 514;
    // RFC 5425.
    static constexpr quint16 TlsPort = 6514;

    QString Host;
    quint16 Port = PlainPort;
    bool Tls = false;

    // False with error set for anything else.
    static bool Parse(const QString &text, TSyslogTarget &out, QString &error);
    QString ToString() const;
};
