#include "platform/LocalTime.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <QLocale>
#include <QTimeZone>

namespace win {
namespace {

std::function<QDateTime()> &Clock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Zone names travel in 32-character buffers including the terminator.
std::string ZoneName(QString name)
{
    if (name.size() > 31)
        name.truncate(31);
    return name.toStdString();
}

// A transition as month, weekday and occurrence in the wall time before it.
SYSTEMTIME TransitionDate(const QTimeZone::OffsetData &t, int offsetBefore)
{
    const QDateTime wall = t.atUtc.toUTC().addSecs(offsetBefore);
    const QDate d = wall.date();
    const QTime tm = wall.time();
    SYSTEMTIME st;
    st.wMonth = static_cast<uint16_t>(d.month());
    st.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
    st.wDay = static_cast<uint16_t>(d.day() + 7 > d.daysInMonth() ? 5 : (d.day() - 1) / 7 + 1);
    st.wHour = static_cast<uint16_t>(tm.hour());
    st.wMinute = static_cast<uint16_t>(tm.minute());
    st.wSecond = static_cast<uint16_t>(tm.second());
    return st;
}

std::string StripZoneFields(const QString &format)
{
    // Drops the 't' fields outside quotes plus the blanks that led up to them.
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't') {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            continue;
        }
        out.append(c);
    }
    return out.trimmed().toStdString();
}

} // namespace

void SetClock(std::function<QDateTime()> clock)
{
    Clock() = std::move(clock);
}

QDateTime Now()
{
    return Clock() ? Clock()() : QDateTime::currentDateTime();
}

SYSTEMTIME ToSystemTime(const QDateTime &local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(d.year());
    st.wMonth = static_cast<uint16_t>(d.month());
    st.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
    st.wDay = static_cast<uint16_t>(d.day());
    st.wHour = static_cast<uint16_t>(t.hour());
    st.wMinute = static_cast<uint16_t>(t.minute());
    st.wSecond = static_cast<uint16_t>(t.second());
    st.wMilliseconds = static_cast<uint16_t>(t.msec());
    return st;
}

void GetLocalTime(SYSTEMTIME &time)
{
    time = ToSystemTime(Now().toLocalTime());
}

uint32_t TimeZoneInformationFor(const QTimeZone &zone, const QDateTime &at, TIME_ZONE_INFORMATION &info)
{
    info = TIME_ZONE_INFORMATION{};
    if (!zone.isValid()) {
        // A TZ value the zone database does not know: libc still knows the
        // offset in force and its abbreviations.
        ::tzset();
        info.Bias = -at.toLocalTime().offsetFromUtc() / 60;
        info.StandardName = ZoneName(QString::fromLocal8Bit(::tzname[0]));
        info.DaylightName = info.StandardName;
        return TIME_ZONE_ID_UNKNOWN;
    }
    // The year's own transitions decide: a zone "has daylight time" when its
    // offset changes and changes back within the year. The database's DST flag
    // is no guide (negative daylight saving, historical rules).
    const int year = at.toTimeZone(zone).date().year();
    const QDateTime begin(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime end(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC);
    const QTimeZone::OffsetDataList transitions = zone.transitions(begin, end.addMSecs(-1));
    std::set<int> offsets{zone.offsetFromUtc(begin)};
    for (const auto &t : transitions)
        offsets.insert(t.offsetFromUtc);

    const int now = zone.offsetFromUtc(at);
    const bool daylightZone = offsets.size() >= 2 && transitions.size() >= 2;
    if (!daylightZone) {
        info.Bias = -now / 60;
        info.StandardName = ZoneName(zone.displayName(at, QTimeZone::LongName, QLocale::system()));
        if (info.StandardName.empty())
            info.StandardName = ZoneName(zone.displayName(QTimeZone::StandardTime, QTimeZone::LongName));
        info.DaylightName = info.StandardName;
        return TIME_ZONE_ID_UNKNOWN;
    }
    const int standard = *offsets.begin();
    const int daylight = *offsets.rbegin();
    info.Bias = -standard / 60;
    info.StandardBias = 0;
    info.DaylightBias = -(daylight - standard) / 60;

    // Names of moments inside each period; the name follows the offset, not the
    // database's flag.
    QDateTime standardMoment, daylightMoment;
    int before = zone.offsetFromUtc(begin);
    for (const auto &t : transitions) {
        if (t.offsetFromUtc == daylight && before == standard) {
            info.DaylightDate = TransitionDate(t, before);
            daylightMoment = t.atUtc.addSecs(3600);
        } else if (t.offsetFromUtc == standard && before == daylight) {
            info.StandardDate = TransitionDate(t, before);
            standardMoment = t.atUtc.addSecs(3600);
        }
        before = t.offsetFromUtc;
    }
    auto nameAt = [&](const QDateTime &moment, QTimeZone::TimeType type) {
        QString n;
        const bool flagAgrees = moment.isValid() && zone.isDaylightTime(moment) == (type == QTimeZone::DaylightTime);
        if (flagAgrees)
            n = zone.displayName(moment, QTimeZone::LongName, QLocale::system());
        if (n.isEmpty())
            n = zone.displayName(type, QTimeZone::LongName, QLocale::system());
        return ZoneName(n);
    };
    info.StandardName = nameAt(standardMoment, QTimeZone::StandardTime);
    info.DaylightName = nameAt(daylightMoment, QTimeZone::DaylightTime);
    return now == daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION &info)
{
    // Every scan asks, and the answer costs the zone database a long look
    // (names, the year's transitions): it is kept until the zone changes, the
    // next transition comes or a minute has passed, whichever is first.
    struct Cached {
        QByteArray zoneId;
        QDateTime from;
        QDateTime until;
        TIME_ZONE_INFORMATION info;
        uint32_t result = 0;
    };
    static Cached cached;
    const QDateTime now = Now();
    const QByteArray zoneId = QTimeZone::systemTimeZoneId();
    if (cached.until.isValid() && zoneId == cached.zoneId && now >= cached.from && now < cached.until &&
        now.date().year() == cached.from.date().year()) { // the year's transitions are part of the answer
        info = cached.info;
        return cached.result;
    }
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const uint32_t result = TimeZoneInformationFor(zone, now, info);
    QDateTime until = now.addSecs(60);
    const QTimeZone::OffsetData next = zone.nextTransition(now);
    if (next.atUtc.isValid() && next.atUtc < until)
        until = next.atUtc;
    cached = {zoneId, now, until, info, result};
    return result;
}

std::string TimeAMString()
{
    return QLocale::system().amText().toStdString();
}

std::string TimePMString()
{
    return QLocale::system().pmText().toStdString();
}

std::string LongTimeFormat()
{
    return StripZoneFields(QLocale::system().timeFormat(QLocale::LongFormat));
}

std::string FormatLongTime(const QTime &time)
{
    return QLocale::system().toString(time, QString::fromStdString(LongTimeFormat())).toStdString();
}

} // namespace win
