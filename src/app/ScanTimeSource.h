#pragma once

#include <memory>

#include <QDateTime>

#include "platform/LocalTime.h"

// Where the time stamp reads "now" and the time-zone settings. Tests give the
// window their own source; the program uses the system's.
class TScanTimeSource {
public:
    virtual ~TScanTimeSource() = default;

    // The local date and time.
    virtual QDateTime Now() const = 0;
    // The time-zone information in force; the zone names are UTF-8.
    virtual void GetTimeZoneInformation(win::TIME_ZONE_INFORMATION &info) const = 0;

    // The system's clock and time zone.
    static std::shared_ptr<TScanTimeSource> System();
};
