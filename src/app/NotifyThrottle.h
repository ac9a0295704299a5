#pragma once

#include <QHash>
#include <QString>

// How often a scan may turn into a desktop notification: at most one per
// scanning address in PerSourceMs and at most one of any kind in OverallMs.
// Scans that may not notify are held and counted; once OverallMs has passed
// they go out as one summary. Times are milliseconds of a monotonic clock.
class TNotifyThrottle {
public:
    static constexpr qint64 PerSourceMs = 10000;
    static constexpr qint64 OverallMs = 1000;

    // True when a scan from source may notify now (it is then counted as
    // sent); false when it is held for the next summary, as every scan is
    // while others are held.
    bool Offer(const QString &source, qint64 now);

    // Scans held since the last notification or summary.
    int Held() const { return held_; }
    // When the held scans may go out as a summary.
    qint64 SummaryDue() const { return lastSent_ + OverallMs; }
    // Takes the held scans for a summary sent at now.
    int TakeHeld(qint64 now);
    // Forgets the held scans without a summary (the window is in view again).
    void DropHeld() { held_ = 0; }

private:
    // Only sources notified within PerSourceMs are kept: with at most one
    // notification per OverallMs that is a handful, whatever the flood.
    QHash<QString, qint64> lastBySource_;
    qint64 lastSent_ = -OverallMs;
    bool sentAny_ = false;
    int held_ = 0;
};
