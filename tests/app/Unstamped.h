#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

// The log lines with their leading time stamp (and journal prefix) removed; a
// line without a well-formed stamp is kept whole behind "NO STAMP: ", so a
// comparison shows it.
inline QByteArray Unstamped(const QByteArray &output)
{
    static const QRegularExpression stamp(
        QStringLiteral("^(<[0-7]>)?\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "));
    QByteArray result;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        const QRegularExpressionMatch match = stamp.match(text);
        result += match.hasMatch() ? text.mid(match.capturedLength()).toUtf8() : "NO STAMP: " + line;
        result += '\n';
    }
    return result;
}
