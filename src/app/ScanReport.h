#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

#include "platform/LocalTime.h"

// The texts of the time stamp: the five report lines of a scan and the
// elapsed-time display. Numbers are plain decimal without leading zeros.
class TScanReport {
public:
    // "Monday, March 4, 2024 - 9:5:7.40 AM", "TimeZone: ...", "Daylight Zone: ...",
    // the UTC bias line and the local bias line.
    static QStringList Lines(const win::SYSTEMTIME &time, const win::TIME_ZONE_INFORMATION &zone);
    // The date and time line alone.
    static QString DateTimeLine(const win::SYSTEMTIME &time);
    // Hour on the 12-hour clock (0 and 12 read 12) and its suffix: "AM"
    // before noon, "PM" from noon on.
    static int TwelveHour(int hour);
    static QString HourSuffix(int hour);
    // "h:m:s.ms" of the time-of-day part of an elapsed time; whole days are
    // dropped, a negative time (the clock set back) shows as zero.
    static QString Elapsed(int64_t msecs);
};
