/*
 * Checks the Windows-style time calls in win against zones pinned through the TZ variable and a
 * clock frozen with win::SetClock. Each test first pins TZ with ScopedTz, then freezes the clock
 * at a chosen UTC instant converted to local time, and only then calls GetTimeZoneInformation or
 * GetLocalTime, because both results depend on the zone and the instant together. The locale texts
 * are compared with what QLocale reports for the system locale rather than with fixed strings.
 */
#include <QLocale>
#include <QTest>
#include <QTimeZone>

#include "platform/LocalTime.h"

namespace {

// Pins TZ for one test and puts the old value back.
class ScopedTz {
public:
    // Records whether TZ was set as well as its value, so the destructor can tell an unset
    // variable from an empty one; tzset makes the C library reread TZ before any time is
    // converted.
    explicit ScopedTz(const QByteArray &tz) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        ::tzset();
    }
    ~ScopedTz()
    {
        // Unsets TZ again when it was absent instead of leaving it empty, then calls tzset so
        // later conversions stop using the pinned zone.
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool had_;
    QByteArray old_;
};

QDateTime Utc(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

} // namespace

class tst_LocalTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Hands SetClock an empty function after every test, so the frozen instant of one test or data
    // row is not left in place for the next.
    void cleanup() { win::SetClock({}); }

    void timeZoneFromTz_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QDateTime>("now");
        // Biases are minutes in the Windows sense, UTC minus local time: New York at UTC-5 gives
        // 300 and Kolkata at UTC+5:30 gives -330. An empty expected name skips that name check.
        QTest::addColumn<int>("bias");
        // A daylight bias of -60 puts clocks one hour further ahead in daylight time; 0 marks a
        // zone without daylight time, where both names must then be equal.
        QTest::addColumn<int>("daylightBias");
        QTest::addColumn<QString>("standardName");
        QTest::addColumn<QString>("daylightName");
        QTest::addColumn<uint>("result");
        QTest::newRow("New York, winter")
            << QByteArray("America/New_York") << Utc(2025, 1, 15) << 300 << -60 << "Eastern Standard Time"
            << "Eastern Daylight Time" << uint(win::TIME_ZONE_ID_STANDARD);
        QTest::newRow("New York, summer")
            << QByteArray("America/New_York") << Utc(2025, 7, 15) << 300 << -60 << "Eastern Standard Time"
            << "Eastern Daylight Time" << uint(win::TIME_ZONE_ID_DAYLIGHT);
        // Had daylight time in the 1940s, has none now.
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << Utc(2025, 7, 15) << -330 << 0 << "India Standard Time"
                                 << "India Standard Time" << uint(win::TIME_ZONE_ID_UNKNOWN);
        QTest::newRow("UTC") << QByteArray("UTC") << Utc(2025, 7, 15) << 0 << 0 << QString() << QString()
                             << uint(win::TIME_ZONE_ID_UNKNOWN);
        // The zone database calls Irish winter time the daylight time.
        QTest::newRow("Dublin, summer") << QByteArray("Europe/Dublin") << Utc(2025, 7, 15) << 0 << -60
                                        << "Greenwich Mean Time"
                                        << "Irish Standard Time" << uint(win::TIME_ZONE_ID_DAYLIGHT);
        // January is summer in Sydney, so this UTC+10 zone reports a bias of -600 and daylight
        // time.
        QTest::newRow("Sydney, January") << QByteArray("Australia/Sydney") << Utc(2025, 1, 15) << -600 << -60
                                         << QString() << QString() << uint(win::TIME_ZONE_ID_DAYLIGHT);
        // July is winter on Chatham, so it is in standard time at UTC+12:45, a bias of -(12*60+45)
        // = -765.
        QTest::newRow("Chatham, half and quarter hours")
            << QByteArray("Pacific/Chatham") << Utc(2025, 7, 15) << -765 << -60 << QString() << QString()
            << uint(win::TIME_ZONE_ID_STANDARD);
    }

    void timeZoneFromTz()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QDateTime, now);
        QFETCH(int, bias);
        QFETCH(int, daylightBias);
        QFETCH(QString, standardName);
        QFETCH(QString, daylightName);
        QFETCH(uint, result);
        ScopedTz scoped(tz);
        // The clock returns the instant converted under the TZ pinned just above, so ScopedTz has
        // to be built first; the lambda holds its own copy of now.
        win::SetClock([now] { return now.toLocalTime(); });
        win::TIME_ZONE_INFORMATION info;
        QCOMPARE(win::GetTimeZoneInformation(info), result);
        QCOMPARE(info.Bias, bias);
        // The standard bias is expected to be 0 in every row, with the whole standard offset
        // carried by Bias.
        QCOMPARE(info.StandardBias, 0);
        QCOMPARE(info.DaylightBias, daylightBias);
        QVERIFY(!info.StandardName.empty());
        // At most 31 characters, the room a Windows time-zone name field of 32 leaves for its
        // terminator.
        QVERIFY(info.StandardName.size() <= 31);
        if (!standardName.isEmpty())
            QCOMPARE(QString::fromStdString(info.StandardName), standardName);
        if (!daylightName.isEmpty())
            QCOMPARE(QString::fromStdString(info.DaylightName), daylightName);
        // Without daylight time the daylight name repeats the standard one; with it, the two names
        // must differ.
        if (daylightBias == 0)
            QCOMPARE(info.DaylightName, info.StandardName);
        else
            QVERIFY(info.DaylightName != info.StandardName);
    }

    void transitionDates()
    {
        ScopedTz scoped("America/New_York");
        // May lies between the March and November changes, so the rules are read while daylight
        // time is in force.
        win::SetClock([] { return Utc(2025, 5, 1).toLocalTime(); });
        win::TIME_ZONE_INFORMATION info;
        win::GetTimeZoneInformation(info);
        // Second Sunday of March at 2:00, first Sunday of November at 2:00.
        QCOMPARE(info.DaylightDate.wMonth, 3);
        // In these transition dates wDayOfWeek 0 is Sunday and wDay counts which Sunday of the
        // month, so 2 means the second Sunday, not the second day.
        QCOMPARE(info.DaylightDate.wDayOfWeek, 0);
        QCOMPARE(info.DaylightDate.wDay, 2);
        QCOMPARE(info.DaylightDate.wHour, 2);
        QCOMPARE(info.StandardDate.wMonth, 11);
        QCOMPARE(info.StandardDate.wDayOfWeek, 0);
        QCOMPARE(info.StandardDate.wDay, 1);
        QCOMPARE(info.StandardDate.wHour, 2);
    }

    void localTimeFields()
    {
        ScopedTz scoped("Asia/Kolkata");
        // 03:35:07.040 UTC is 09:05:07.040 in Kolkata, a Sunday.
        win::SetClock([] { return QDateTime(QDate(2025, 6, 15), QTime(3, 35, 7, 40), Qt::UTC); });
        win::SYSTEMTIME st;
        win::GetLocalTime(st);
        QCOMPARE(st.wYear, 2025);
        QCOMPARE(st.wMonth, 6);
        // wDayOfWeek counts from 0 for Sunday.
        QCOMPARE(st.wDayOfWeek, 0);
        QCOMPARE(st.wDay, 15);
        QCOMPARE(st.wHour, 9);
        QCOMPARE(st.wMinute, 5);
        QCOMPARE(st.wSecond, 7);
        // The fourth QTime argument is milliseconds, so 40 must come through as wMilliseconds
        // unchanged.
        QCOMPARE(st.wMilliseconds, 40);
    }

    void localeTimeTexts()
    {
        const QLocale saved;
        // The AM and PM strings must match the system locale's texts, whatever that locale is.
        QCOMPARE(QString::fromStdString(win::TimeAMString()), QLocale::system().amText());
        QCOMPARE(QString::fromStdString(win::TimePMString()), QLocale::system().pmText());
        const QString format = QString::fromStdString(win::LongTimeFormat());
        QVERIFY(!format.isEmpty());
        QVERIFY2(!format.contains(u't'), qPrintable(format)); // no time-zone field
        // 21:05:07 shows 05:07 after the hour whether the locale uses a 12- or 24-hour clock, so
        // only that part is checked, and the text must not end in a space.
        const QString shown = QString::fromStdString(win::FormatLongTime(QTime(21, 5, 7)));
        QVERIFY2(shown.contains(QStringLiteral("05:07")), qPrintable(shown));
        QVERIFY(!shown.endsWith(u' '));
    }
};

QTEST_GUILESS_MAIN(tst_LocalTime)
#include "tst_localtime.moc"
