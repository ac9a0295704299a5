/*
 * Restarts its precise QTimer on every Interval or Enabled change, and calls OnTimer through
 * ApplicationCore::Guard on each timeout.
 */
#include "ui/TTimer.h"

#include "platform/ApplicationCore.h"

TTimer::TTimer(QObject *owner) : QObject(owner)
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer)
            ApplicationCore::Guard(this, [&] { OnTimer(this); });
    });
}

void TTimer::SetInterval(int ms)
{
    interval_ = std::max(0, ms);
    Update();
}

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Update();
}

void TTimer::Update()
{
    // Any change restarts the count, as changing a timer's settings does.
    timer_.stop();
    // An interval of 0, including a negative one clamped to 0, leaves the timer stopped even while
    // it is enabled.
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}
