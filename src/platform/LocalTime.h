#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QDateTime>

// Local time, time-zone information and the locale's time texts, with the
// field layout and sign conventions of the original desktop system calls the program uses.
namespace win {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;     // 1-12
    uint16_t wDayOfWeek = 0; // 0 = Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// Biases are minutes with UTC = local + bias. StandardDate and DaylightDate
// hold the yearly transitions as month, day of week and occurrence (5 = last),
// in the local time in force before each change; all zero without daylight time.
struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;
    std::string StandardName; // UTF-8, at most 31 characters
    SYSTEMTIME StandardDate;
    int32_t StandardBias = 0;
    std::string DaylightName;
    SYSTEMTIME DaylightDate;
    int32_t DaylightBias = 0;
};

constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;
constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;

// The system time zone (TZ honoured) as of now.
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION &info);
// The same for a given zone and moment (the year of `at` decides the transitions).
uint32_t TimeZoneInformationFor(const QTimeZone &zone, const QDateTime &at, TIME_ZONE_INFORMATION &info);

void GetLocalTime(SYSTEMTIME &time);
SYSTEMTIME ToSystemTime(const QDateTime &local);

// The clock behind GetLocalTime and GetTimeZoneInformation; an empty function
// restores the system clock. Lets tests pin "now".
void SetClock(std::function<QDateTime()> clock);
QDateTime Now();

// The system locale's morning and afternoon designators ("AM", "PM").
std::string TimeAMString();
std::string TimePMString();
// The locale's long time format with any time-zone field removed, as a Qt
// format string, and a time formatted with it.
std::string LongTimeFormat();
std::string FormatLongTime(const QTime &time);

} // namespace win
