#pragma once

#include <cstdint>
#include <memory>

#include <QDateTime>

// Where the clock reads the time. Tests give the clock their own source to set
// the time of day; the program uses the system's.
class TClockSource {
public:
    virtual ~TClockSource() = default;

    // The local date and time of day.
    virtual QDateTime Now() const = 0;
    // A clock that never jumps, in milliseconds from an arbitrary origin. The
    // wall clock moving against it reveals a change of the system time.
    virtual int64_t MonotonicMs() const = 0;

    // The system's clocks.
    static std::shared_ptr<TClockSource> System();
};
