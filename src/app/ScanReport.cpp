#include "app/ScanReport.h"

#include <array>

namespace {

constexpr std::array<const char *, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<const char *, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr int64_t kMsecsPerDay = 24LL * 60 * 60 * 1000;

QString Number(int64_t value)
{
    return QString::number(value);
}

QString DayName(int dayOfWeek)
{
    return dayOfWeek >= 0 && dayOfWeek < 7 ? QString::fromLatin1(kDayNames[dayOfWeek]) : QString();
}

QString MonthName(int month)
{
    return month >= 1 && month <= 12 ? QString::fromLatin1(kMonthNames[month - 1]) : QString();
}

} // namespace

int TScanReport::TwelveHour(int hour)
{
    if (hour == 0)
        return 12;
    return hour <= 12 ? hour : hour - 12;
}

QString TScanReport::HourSuffix(int hour)
{
    return hour <= 12 ? QStringLiteral("AM") : QStringLiteral("PM");
}

QString TScanReport::DateTimeLine(const win::SYSTEMTIME &t)
{
    return DayName(t.wDayOfWeek) + ", " + MonthName(t.wMonth) + " " + Number(t.wDay) + ", " + Number(t.wYear) + " - " +
           Number(TwelveHour(t.wHour)) + ":" + Number(t.wMinute) + ":" + Number(t.wSecond) + "." +
           Number(t.wMilliseconds) + " " + HourSuffix(t.wHour);
}

QStringList TScanReport::Lines(const win::SYSTEMTIME &time, const win::TIME_ZONE_INFORMATION &zone)
{
    // Integer division truncates towards zero: a bias of -90 reads -1 hours.
    return {DateTimeLine(time), "TimeZone: " + QString::fromStdString(zone.StandardName),
            "Daylight Zone: " + QString::fromStdString(zone.DaylightName),
            "Coordinated Universal Time bias: " + Number(zone.Bias) + " minutes (" + Number(zone.Bias / 60) + " hours)",
            "Local Timezone bias: " + Number(zone.StandardBias)};
}

QString TScanReport::Elapsed(int64_t msecs)
{
    const int64_t ofDay = msecs < 0 ? 0 : msecs % kMsecsPerDay;
    const int64_t hours = ofDay / 3600000;
    const int64_t minutes = ofDay / 60000 % 60;
    const int64_t seconds = ofDay / 1000 % 60;
    const int64_t millis = ofDay % 1000;
    return Number(hours) + ":" + Number(minutes) + ":" + Number(seconds) + "." + Number(millis);
}
