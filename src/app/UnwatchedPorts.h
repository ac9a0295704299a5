#pragma once

#include <QList>
#include <QString>

// Ports the main window should watch and that do not listen, each with its
// reason in a user's words, and the texts that show them until each is fixed.
// Port 6 comes first: it is the one every scan is expected on.
class TUnwatchedPorts {
public:
    struct TEntry {
        QString Port;
        QString Reason;
    };

    // "in use by another program", "needs privileges", or "cannot listen"
    // for a socket error code.
    static QString Reason(int error);
    // "port 6 not watched: in use by another program".
    static QString Text(const TEntry &entry);

    // Records (or updates) why port does not listen.
    void Set(const QString &port, const QString &reason);
    // port listens now, or no longer needs to.
    void Clear(const QString &port);
    // Every port but keep (the monitor set closed; port 6 stays).
    void ClearAllBut(const QString &keep);

    bool IsEmpty() const { return entries_.isEmpty(); }
    bool Contains(const QString &port) const;
    const QList<TEntry> &Entries() const { return entries_; }

    // The status bar's text: the first entry, and how many more there are.
    QString Summary() const;
    // Every entry, one a line.
    QString Details() const;

private:
    QList<TEntry> entries_;
};
