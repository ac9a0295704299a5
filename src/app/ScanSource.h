#pragma once

#include <QString>

// Who scanned which local port: what a scan's log line and notification name.
struct TScanSource {
    QString Address;      // dotted address, "?" when unavailable
    QString Host;         // reverse name, empty when the look-up failed
    int Port = 0;         // the local port that was reached
    QString Detail;       // instead of the port, for scans the packet sensor saw ("SYN scan, 1000 ports")
    QString LocalAddress; // the address of ours that was reached, when known (for machines only)

    // " from 192.0.2.7 (host.example) to port 6": appended to a scan's line
    // on standard output.
    QString LogSuffix() const
    {
        return QStringLiteral(" from %1 (%2) to port %3").arg(Address, Host, QString::number(Port));
    }
};
