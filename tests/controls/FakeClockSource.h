#pragma once

#include <cstdint>

#include <QDateTime>

#include "controls/ClockSource.h"

// A clock the test sets by hand. Advance moves both clocks together; SetTime
// moves only the wall clock, as setting the system time does.
class FakeClockSource : public TClockSource {
public:
    QDateTime Now() const override { return now_; }
    int64_t MonotonicMs() const override { return monotonic_; }

    void SetTime(const QTime &t) { now_ = QDateTime(now_.date(), t); }
    void Advance(int64_t ms)
    {
        now_ = now_.addMSecs(ms);
        monotonic_ += ms;
    }

private:
    QDateTime now_{QDate(2024, 3, 1), QTime(0, 0)};
    int64_t monotonic_ = 1000000;
};
