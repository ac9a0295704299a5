/*
 * Builds the time-stamp texts by plain string concatenation. DateTimeLine joins English day and
 * month names with unpadded numbers on a 12-hour clock, and Lines puts that line above four lines
 * read from the time-zone record. Elapsed renders a millisecond count as hours, minutes, seconds
 * and milliseconds within one day.
 */
#include "app/ScanReport.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Indexed by wDayOfWeek directly, so 0 reads Sunday and 6 reads Saturday.
constexpr std::array<const char *, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
// Indexed by wMonth - 1, so January is month 1.
constexpr std::array<const char *, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
// 86,400,000 ms; Elapsed keeps only the remainder below this.
constexpr int64_t kMsecsPerDay = 24LL * 60 * 60 * 1000;

QString Number(int64_t value)
{
    return QString::number(value);
}

QString DayName(int dayOfWeek)
{
    // A day index outside 0..6 gives an empty name, so the line then starts with ", ".
    return dayOfWeek >= 0 && dayOfWeek < 7 ? QString::fromLatin1(kDayNames[dayOfWeek]) : QString();
}

QString MonthName(int month)
{
    // A month outside 1..12 gives an empty name rather than reading past the table.
    return month >= 1 && month <= 12 ? QString::fromLatin1(kMonthNames[month - 1]) : QString();
}

} // namespace

int TScanReport::TwelveHour(int hour)
{
    // Midnight (hour 0) reads 12, as does noon, which falls through to the next line unchanged.
    if (hour == 0)
        return 12;
    // Hours 13 to 23 lose 12: 13 reads 1 and 23 reads 11.
    return hour <= 12 ? hour : hour - 12;
}

QString TScanReport::HourSuffix(int hour)
{
    // Noon to 12:59 is afternoon: "12:05 AM" would put the scan at midnight.
    return hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
}

QString TScanReport::DateTimeLine(const win::SYSTEMTIME &t)
{
    // Example: wHour 21, wMinute 5, wSecond 7, wMilliseconds 40 gives "9:5:7.40 PM"; numbers are
    // not zero-padded.
    return DayName(t.wDayOfWeek) + u", "_s + MonthName(t.wMonth) + u" "_s + Number(t.wDay) + u", "_s + Number(t.wYear) +
           u" - "_s + Number(TwelveHour(t.wHour)) + u":"_s + Number(t.wMinute) + u":"_s + Number(t.wSecond) + u"."_s +
           Number(t.wMilliseconds) + u" "_s + HourSuffix(t.wHour);
}

QStringList TScanReport::Lines(const win::SYSTEMTIME &time, const win::TIME_ZONE_INFORMATION &zone)
{
    // Integer division truncates towards zero: a bias of -90 reads -1 hours.
    return {DateTimeLine(time), u"TimeZone: "_s + QString::fromStdString(zone.StandardName),
            u"Daylight Zone: "_s + QString::fromStdString(zone.DaylightName),
            u"Coordinated Universal Time bias: "_s + Number(zone.Bias) + u" minutes ("_s + Number(zone.Bias / 60) +
                u" hours)"_s,
            u"Local Timezone bias: "_s + Number(zone.StandardBias)};
}

QString TScanReport::Elapsed(int64_t msecs)
{
    // Example: 90,061,001 ms (one day plus 1 h 1 min 1 s 1 ms) leaves 3,661,001 ms of the day and
    // reads "1:1:1.1".
    const int64_t ofDay = msecs < 0 ? 0 : msecs % kMsecsPerDay;
    const int64_t hours = ofDay / 3600000;
    const int64_t minutes = ofDay / 60000 % 60;
    const int64_t seconds = ofDay / 1000 % 60;
    const int64_t millis = ofDay % 1000;
    return Number(hours) + u":"_s + Number(minutes) + u":"_s + Number(seconds) + u"."_s + Number(millis);
}
