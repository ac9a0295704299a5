/*
 * Checks the scan-time report window against a fake time source that returns whatever time and
 * zone info each test sets. Each test gets a fresh window, fake source and edit field from init,
 * and LastScanTime is cleared first. Exceptions are collected into a list that cleanup requires to
 * be empty. A report writes five lines to Memo1, stores LastScanTime, fills the time field and
 * calls the restart callback once. Timer1Timer then shows in Label1 the time elapsed since
 * LastScanTime, read from the same fake source.
 */
#include <memory>

#include <QScrollBar>
#include <QTest>

#include "platform/ApplicationCore.h"
#include "controls/DigitalClock.h"
#include "app/ScanTimeSource.h"
#include "ui/TEdit.h"
#include "ui/TLabel.h"
#include "ui/TMemo.h"
#include "app/Unit3.h"

namespace {

// A clock and time zone the test sets by hand.
class FakeScanTimeSource : public TScanTimeSource {
public:
    // Returns the field as it stands, so a test changes the scan time by assigning now before
    // calling Report.
    QDateTime Now() const override { return now; }
    void GetTimeZoneInformation(win::TIME_ZONE_INFORMATION &info) const override { info = zone; }

    // Rows that never assign now report this Monday 09:05:07.040.
    QDateTime now{QDate(2024, 3, 4), QTime(9, 5, 7, 40)};
    win::TIME_ZONE_INFORMATION zone;
};

// Only bias, standard bias and the two names are set; every other field keeps its default.
win::TIME_ZONE_INFORMATION Zone(int bias, int standardBias, const char *standard, const char *daylight)
{
    win::TIME_ZONE_INFORMATION zone;
    zone.Bias = bias;
    zone.StandardBias = standardBias;
    zone.StandardName = standard;
    zone.DaylightName = daylight;
    return zone;
}

} // namespace

class tst_Timestamp : public QObject {
    Q_OBJECT

    std::unique_ptr<TfrmPSTime> window_;
    // Shared because the window holds the source through SetTimeSource while the test keeps this
    // handle to change now and zone between calls.
    std::shared_ptr<FakeScanTimeSource> clock_;
    std::unique_ptr<TEdit> timeField_; // stands in for the main window's "Time of Scan:" field
    // Counts calls of the restart callback; each Report is expected to make exactly one.
    int timerStarts_ = 0;
    QStringList exceptions_;

    void Report()
    {
        window_->ReportScanTime(timeField_.get(), [this] { ++timerStarts_; });
    }

private Q_SLOTS:
    void init()
    {
        exceptions_.clear();
        // Routes exceptions into exceptions_ rather than letting them end the run, so cleanup can
        // fail the test that raised them.
        ApplicationCore::SetExceptionHandler(
            [this](QObject *, const std::exception &e) { exceptions_.append(QString::fromUtf8(e.what())); });
        // LastScanTime is global and outlives each test, so a scan left by an earlier test would
        // make beforeFirstScan's tick rewrite the caption.
        LastScanTime = QDateTime();
        window_ = std::make_unique<TfrmPSTime>();
        clock_ = std::make_shared<FakeScanTimeSource>();
        window_->SetTimeSource(clock_);
        timeField_ = std::make_unique<TEdit>();
        timerStarts_ = 0;
    }
    void cleanup()
    {
        window_.reset();
        timeField_.reset();
        // The handler captures this, so it is removed before the object's state is checked and
        // discarded.
        ApplicationCore::SetExceptionHandler({});
        QCOMPARE(exceptions_, QStringList());
    }

    void beforeFirstScan()
    {
        QCOMPARE(window_->Caption(), QStringLiteral("TimeStamp"));
        QCOMPARE(window_->Memo1->LineCount(), 0);
        QCOMPARE(window_->Label1->Caption(), QStringLiteral("Time of elapse:"));
        QCOMPARE(window_->Label2->Caption(), QStringLiteral("Time since portscan:"));
        QVERIFY(window_->DigitalClock1->TwelveHour());
        // A stray tick before any scan leaves the caption alone.
        window_->Timer1Timer(nullptr);
        QCOMPARE(window_->Label1->Caption(), QStringLiteral("Time of elapse:"));
    }

    // Bias is in minutes and the hours figure is bias / 60 truncated toward zero: -90 gives -1 and
    // -59 gives 0. The time is 12-hour with no padding, so 40 ms reads ".40". Hour 0 reads 12 AM
    // and hour 12 reads 12 PM.
    void reportLines_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("bias");
        QTest::addColumn<int>("standardBias");
        QTest::addColumn<QStringList>("expected");
        const QDate monday(2024, 3, 4);
        QTest::newRow("09:05:07.040, bias 300")
            << QDateTime(monday, QTime(9, 5, 7, 40)) << 300 << 0
            << QStringList({"Monday, March 4, 2024 - 9:5:7.40 AM", "TimeZone: Eastern Standard Time",
                            "Daylight Zone: Eastern Daylight Time",
                            "Coordinated Universal Time bias: 300 minutes (5 hours)", "Local Timezone bias: 0"});
        // Standard bias -30 appears only in the last line, as the local timezone bias.
        QTest::newRow("21:05 reads 9 PM, bias -90 truncates to -1")
            << QDateTime(monday, QTime(21, 5)) << -90 << -30
            << QStringList({"Monday, March 4, 2024 - 9:5:0.0 PM", "TimeZone: Eastern Standard Time",
                            "Daylight Zone: Eastern Daylight Time",
                            "Coordinated Universal Time bias: -90 minutes (-1 hours)", "Local Timezone bias: -30"});
        // 31 December 2023 is a Sunday, so this row covers the first weekday name and the twelfth
        // month name.
        QTest::newRow("00:30 reads 12 AM, first day of the week and last month")
            << QDateTime(QDate(2023, 12, 31), QTime(0, 30)) << -60 << 0
            << QStringList({"Sunday, December 31, 2023 - 12:30:0.0 AM", "TimeZone: Eastern Standard Time",
                            "Daylight Zone: Eastern Daylight Time",
                            "Coordinated Universal Time bias: -60 minutes (-1 hours)", "Local Timezone bias: 0"});
        // Noon to 12:59 is afternoon: "AM" would put the scan at midnight.
        QTest::newRow("12:30 reads 12 PM, last day of the week and first month")
            << QDateTime(QDate(2022, 1, 1), QTime(12, 30, 59, 999)) << 0 << 0
            << QStringList({"Saturday, January 1, 2022 - 12:30:59.999 PM", "TimeZone: Eastern Standard Time",
                            "Daylight Zone: Eastern Daylight Time",
                            "Coordinated Universal Time bias: 0 minutes (0 hours)", "Local Timezone bias: 0"});
        QTest::newRow("12:05:08.920 reads 12:5:8.920 PM")
            << QDateTime(monday, QTime(12, 5, 8, 920)) << 0 << 0
            << QStringList({"Monday, March 4, 2024 - 12:5:8.920 PM", "TimeZone: Eastern Standard Time",
                            "Daylight Zone: Eastern Daylight Time",
                            "Coordinated Universal Time bias: 0 minutes (0 hours)", "Local Timezone bias: 0"});
        QTest::newRow("11:59:59.999 still reads AM")
            << QDateTime(monday, QTime(11, 59, 59, 999)) << 0 << 0
            << QStringList({"Monday, March 4, 2024 - 11:59:59.999 AM", "TimeZone: Eastern Standard Time",
                            "Daylight Zone: Eastern Daylight Time",
                            "Coordinated Universal Time bias: 0 minutes (0 hours)", "Local Timezone bias: 0"});
        QTest::newRow("13:00 reads 1 PM, bias -59 truncates to 0")
            << QDateTime(QDate(2024, 7, 10), QTime(13, 0)) << -59 << 0
            << QStringList({"Wednesday, July 10, 2024 - 1:0:0.0 PM", "TimeZone: Eastern Standard Time",
                            "Daylight Zone: Eastern Daylight Time",
                            "Coordinated Universal Time bias: -59 minutes (0 hours)", "Local Timezone bias: 0"});
    }

    // Compares all lines for equality, which also checks that a fresh window's memo starts empty.
    void reportLines()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, bias);
        QFETCH(int, standardBias);
        QFETCH(QStringList, expected);
        clock_->now = now;
        clock_->zone = Zone(bias, standardBias, "Eastern Standard Time", "Eastern Daylight Time");
        Report();
        QCOMPARE(window_->Memo1->Lines(), expected);
        // The stored scan time is the fake now, so later ticks measure from the report's own
        // moment.
        QCOMPARE(LastScanTime, now);
        QCOMPARE(timerStarts_, 1);
    }

    void zoneNamesKeepTheirCharacters()
    {
        // Names given as UTF-8 bytes must come out as the same characters, not as one character
        // per byte.
        clock_->zone = Zone(-60, 0, "Mitteleurop\xc3\xa4ische Normalzeit", "Mitteleurop\xc3\xa4ische Sommerzeit");
        Report();
        QCOMPARE(window_->Memo1->Lines().at(1), QString::fromUtf8("TimeZone: Mitteleuropäische Normalzeit"));
        QCOMPARE(window_->Memo1->Lines().at(2), QString::fromUtf8("Daylight Zone: Mitteleuropäische Sommerzeit"));
    }

    // The field gets the long time form: hours, minutes and seconds, with no milliseconds and no
    // zone.
    void timeFieldShowsLongTimeWithoutZone()
    {
        clock_->now = QDateTime(QDate(2024, 3, 4), QTime(21, 5, 7, 40));
        Report();
        const QString shown = timeField_->Text();
        QVERIFY2(shown.contains(QStringLiteral(":05:07")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral(".040")), qPrintable(shown)); // no milliseconds
        // An abbreviation that starts with a digit or sign could match the digits of the time
        // itself, so only names that start with a letter are checked.
        const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
        if (!zone.isEmpty() && zone.at(0).isLetter())
            QVERIFY2(!shown.contains(zone), qPrintable(shown));
    }

    // A tick 90 s after the first scan reads 0:1:30.0. The second report appends five lines, so
    // there are ten and the new date line sits at index 5. The restart callback has now been
    // called twice, and a tick at once reads zero because LastScanTime moved.
    void everyScanAppendsAndRestartsTheCount()
    {
        const QDateTime first(QDate(2024, 3, 4), QTime(9, 0));
        clock_->now = first;
        Report();
        clock_->now = first.addSecs(90);
        window_->Timer1Timer(nullptr);
        QCOMPARE(window_->Label1->Caption(), QStringLiteral("0:1:30.0"));

        Report();
        QCOMPARE(LastScanTime, first.addSecs(90));
        QCOMPARE(window_->Memo1->LineCount(), 10);
        QCOMPARE(window_->Memo1->Lines().at(5), QStringLiteral("Monday, March 4, 2024 - 9:1:30.0 AM"));
        QCOMPARE(timerStarts_, 2);
        window_->Timer1Timer(nullptr);
        QCOMPARE(window_->Label1->Caption(), QStringLiteral("0:0:0.0"));
    }

    // Elapsed time reads h:m:s.ms with no padding. Hours wrap at a day, so 25 h reads 1:0:0.0, and
    // a negative span reads zero.
    void elapsedDisplay_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("shown");
        QTest::newRow("at once") << qint64(0) << "0:0:0.0";
        // ((1*60+2)*60+3)*1000+40 = 3723040 ms, shown as 1:2:3.40.
        QTest::newRow("parts without leading zeros") << qint64(((1 * 60 + 2) * 60 + 3) * 1000 + 40) << "1:2:3.40";
        QTest::newRow("just under a day") << qint64(24LL * 3600 * 1000 - 1) << "23:59:59.999";
        QTest::newRow("a day and an hour drops the day") << qint64(25LL * 3600 * 1000) << "1:0:0.0";
        QTest::newRow("clock set back shows zero") << qint64(-5000) << "0:0:0.0";
    }

    void elapsedDisplay()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, shown);
        // The scan is at 23:30:00.500, so most rows cross midnight; the caption follows the span,
        // not the wall time.
        const QDateTime scan(QDate(2024, 3, 4), QTime(23, 30, 0, 500));
        clock_->now = scan;
        Report();
        clock_->now = scan.addMSecs(elapsedMs);
        window_->Timer1Timer(nullptr); // the window stays hidden: the count runs all the same
        QVERIFY(!window_->isVisible());
        QCOMPARE(window_->Label1->Caption(), shown);
    }

    // However many reports there are and however the lines wrap, the newest
    // report shows from its date line on, and a scroll bar says there is more.
    void newestReportInView()
    {
        // The top line and the scroll bar depend on real layout, so the window must be shown and
        // exposed.
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        TMemo *memo = window_->Memo1;
        // Whatever the desktop's fonts: a report taller than the memo.
        QFont large = memo->font();
        // 24 px makes a five-line report taller than the memo on any desktop font.
        large.setPixelSize(24);
        memo->setFont(large);
        const QDateTime noon(QDate(2024, 3, 4), QTime(12, 5, 8, 920));
        for (int i = 0; i < 4; ++i) {
            clock_->now = noon.addSecs(i);
            clock_->zone = Zone(-60, 0, "Central European Standard Time", "Central European Summer Time");
            Report();
        }
        // Four reports give 20 lines, so the newest report starts at index 15. Its time is noon
        // plus 3 s, 12:5:11.920.
        const int newest = memo->LineCount() - 5;
        QCOMPARE(memo->Lines().at(newest), QStringLiteral("Monday, March 4, 2024 - 12:5:11.920 PM"));
        // Retried because scrolling to the new lines can land only after pending layout events.
        QTRY_COMPARE(memo->TopLine(), newest);
        QVERIFY(memo->verticalScrollBar()->isVisible());

        // The user scrolls back: the next report brings the view to it again.
        memo->verticalScrollBar()->setValue(0);
        QCOMPARE(memo->TopLine(), 0);
        Report();
        QTRY_COMPARE(memo->TopLine(), memo->LineCount() - 5);
    }

    void reportKeepsNewestLinesAtTheCap()
    {
        // 99998 old lines plus five new ones make 100003, so the three oldest ("0", "1", "2") are
        // dropped and "3" leads.
        const int cap = TfrmPSTime::MaxMemoLines;
        QCOMPARE(cap, 100000);
        QStringList old;
        for (int i = 0; i < cap - 2; ++i)
            old.append(QString::number(i));
        window_->Memo1->SetLines(old);
        Report();
        QCOMPARE(window_->Memo1->LineCount(), cap);
        QCOMPARE(window_->Memo1->Lines().first(), QStringLiteral("3"));
        QCOMPARE(window_->Memo1->Lines().last(), QStringLiteral("Local Timezone bias: 0"));
    }
};

QTEST_MAIN(tst_Timestamp)
#include "tst_timestamp.moc"
