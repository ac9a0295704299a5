/*
 * Keeps the ports that do not listen in an ordered list and formats it. Set updates in place or
 * adds, with port 6 put first so Summary leads with it. Ports are compared as exact strings, so
 * "06" and "6" would be two entries.
 */
#include "app/UnwatchedPorts.h"

#include <algorithm>

#include <QStringList>

#include "platform/wsock/Winsock.h"

namespace {

const QString Port6 = QStringLiteral("6");

} // namespace

QString TUnwatchedPorts::Reason(int error)
{
    // Unknown codes fall to "cannot listen"; "out of buffer space" covers WSAENOBUFS as well.
    switch (error) {
    case wsock::WSAEADDRINUSE:
        return QStringLiteral("in use by another program");
    case wsock::WSAEACCES:
        return QStringLiteral("needs privileges");
    case wsock::WSAENOBUFS:
        return QStringLiteral("out of buffer space");
    default:
        return QStringLiteral("cannot listen");
    }
}

QString TUnwatchedPorts::Text(const TEntry &entry)
{
    return QStringLiteral("port ") + entry.Port + QStringLiteral(" not watched: ") + entry.Reason;
}

void TUnwatchedPorts::Set(const QString &port, const QString &reason)
{
    // A port already listed keeps its place and only takes the new reason, so no port appears
    // twice.
    for (TEntry &entry : entries_) {
        if (entry.Port == port) {
            entry.Reason = reason;
            return;
        }
    }
    // Only a new port 6 is prepended.
    if (port == Port6)
        entries_.prepend({port, reason});
    else
        entries_.append({port, reason});
}

void TUnwatchedPorts::Clear(const QString &port)
{
    entries_.removeIf([&](const TEntry &entry) { return entry.Port == port; });
}

void TUnwatchedPorts::ClearAllBut(const QString &keep)
{
    // If keep is not listed, the list ends empty.
    entries_.removeIf([&](const TEntry &entry) { return entry.Port != keep; });
}

bool TUnwatchedPorts::Contains(const QString &port) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const TEntry &entry) { return entry.Port == port; });
}

QString TUnwatchedPorts::Summary() const
{
    if (entries_.isEmpty())
        return QString();
    // With three entries this gives "port 6 not watched: needs privileges (and 2 more)"; with one,
    // the suffix is left off.
    const qsizetype more = entries_.size() - 1;
    QString text = Text(entries_.first());
    if (more > 0)
        text += QStringLiteral(" (and %1 more)").arg(more);
    return text;
}

QString TUnwatchedPorts::Details() const
{
    QStringList lines;
    for (const TEntry &entry : entries_)
        lines << Text(entry);
    return lines.join(QLatin1Char('\n'));
}
