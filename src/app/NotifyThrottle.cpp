#include "app/NotifyThrottle.h"

bool TNotifyThrottle::Offer(const QString &source, qint64 now)
{
    for (auto it = lastBySource_.begin(); it != lastBySource_.end();) {
        if (now - it.value() >= PerSourceMs)
            it = lastBySource_.erase(it);
        else
            ++it;
    }
    const bool tooSoon = sentAny_ && now - lastSent_ < OverallMs;
    // While scans wait for their summary, later ones join it: a flood gives
    // one notification and one summary, not a scattering of single ones.
    if (tooSoon || held_ > 0 || lastBySource_.contains(source)) {
        ++held_;
        return false;
    }
    lastBySource_.insert(source, now);
    lastSent_ = now;
    sentAny_ = true;
    return true;
}

int TNotifyThrottle::TakeHeld(qint64 now)
{
    const int held = held_;
    held_ = 0;
    lastSent_ = now;
    sentAny_ = true;
    return held;
}
