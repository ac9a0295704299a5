/*
 * Checks TDigitalClock's text, cell count, which cells repaint on each tick, cell geometry, alarm
 * checks and firing, wall-clock jumps, font fitting and locale changes. Each test clock is 289 x
 * 25 and twelve-hour, with its timer disabled and a FakeClockSource injected. Tick advances the
 * fake clock to a given time and calls the timer's OnTimer handler directly, so tests decide
 * exactly when the clock updates. PaintSpy, an event filter, records the region of each paint
 * event. It is attached after ShowAndSettle so that only the repaint caused by the next tick is
 * counted.
 */
#include <memory>

#include <QFontMetrics>
#include <QLocale>
#include <QPaintEvent>
#include <QTest>

#include "controls/DigitalClock.h"
#include "controls/EConvertError.h"
#include "FakeClockSource.h"
#include "controls/ThreadedTimer.h"

namespace {

// Records the regions of the paint events a widget receives.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent *>(e)->region();
        // Returning false lets the widget still paint; the spy only watches.
        return false;
    }
    QList<QRegion> regions;
};

// The clock writes the system locale's designators, so expected strings swap "am"/"pm" for these.
QString Am()
{
    return QLocale::system().amText();
}
QString Pm()
{
    return QLocale::system().pmText();
}

} // namespace

class tst_DigitalClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void defaults();
    void text_data();
    void text();
    void sameMinuteTickRedrawsOnlySecondCells();
    void minuteChangeRedrawsMinuteAndSecondCells();
    void hourChangeRepaintsAll_data();
    void hourChangeRepaintsAll();
    void cellsAreAsWideAsEight();
    void invalidAlarmTime_data();
    void invalidAlarmTime();
    void alarmFiresOnce();
    void systemTimeChangeRunsAlarmAndRepaints();
    void autoSizeFitsTheText();
    void localeChangeRelaysOut();
    void ownTimerTicksTheClock();

private:
    // A clock as the program places it: 289 x 25, twelve-hour, shown, driven
    // by hand through its own tick handler.
    void Tick(const QTime &t);
    void ShowAndSettle();

    std::unique_ptr<TDigitalClock> clock_;
    std::shared_ptr<FakeClockSource> source_;
};

void tst_DigitalClock::init()
{
    source_ = std::make_shared<FakeClockSource>();
    clock_ = std::make_unique<TDigitalClock>();
    // With the timer stopped only hand-driven ticks change the display; ownTimerTicksTheClock
    // switches it back on.
    clock_->Timer()->SetEnabled(false);
    clock_->SetClockSource(source_);
    clock_->SetTwelveHour(true);
    clock_->resize(289, 25);
}

void tst_DigitalClock::cleanup()
{
    clock_.reset();
    source_.reset();
}

// Moves both fake clocks by the gap from the current wall time to t, e.g. 13:07:09 to 13:07:10 is
// 1000 ms, then runs the tick handler with the timer as sender. A t earlier in the day gives a
// negative step.
void tst_DigitalClock::Tick(const QTime &t)
{
    source_->Advance(source_->Now().time().msecsTo(t));
    clock_->Timer()->OnTimer()(clock_->Timer());
}

// Waits for exposure and one full paint so the first-show painting is over before a spy is
// attached.
void tst_DigitalClock::ShowAndSettle()
{
    clock_->show();
    QVERIFY(QTest::qWaitForWindowExposed(clock_.get()));
    PaintSpy spy(clock_.get());
    clock_->update();
    QTRY_VERIFY(!spy.regions.isEmpty());
}

void tst_DigitalClock::defaults()
{
    TDigitalClock clock;
    QCOMPARE(clock.ShowMode(), scDigital);
    QCOMPARE(clock.TwelveHour(), false);
    QCOMPARE(clock.LeadingZero(), true);
    QCOMPARE(clock.ShowSeconds(), true);
    QCOMPARE(clock.AutoSize(), false);
    QCOMPARE(clock.DotsColor(), QColor(0, 128, 128));
    QCOMPARE(clock.AlarmEnabled(), false);
    QCOMPARE(QTime(clock.AlarmHour(), clock.AlarmMinute(), clock.AlarmSecond()), QTime(0, 0));
    // Ticks every 450 ms and runs from construction, which is why init disables it.
    QCOMPARE(clock.Timer()->Interval(), 450u);
    QVERIFY(clock.Timer()->Running());
}

void tst_DigitalClock::text_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("twelveHour");
    QTest::addColumn<bool>("leadingZero");
    QTest::addColumn<bool>("showSeconds");
    QTest::addColumn<QString>("text"); // "am"/"pm" stand for the locale's designators
    QTest::addColumn<int>("cells");
    // Cells count the digits and separators without the designator: "12:00:05" has 8, "9:15:00" 7,
    // "11:59" 5. Hour 0 reads 12 in twelve-hour mode and 0 in 24-hour mode.
    QTest::newRow("just after midnight") << QTime(0, 0, 5) << true << true << true << "12:00:05 am" << 8;
    QTest::newRow("afternoon") << QTime(13, 7, 9) << true << true << true << "01:07:09 pm" << 8;
    QTest::newRow("evening") << QTime(21, 5, 7) << true << true << true << "09:05:07 pm" << 8;
    QTest::newRow("noon") << QTime(12, 0, 0) << true << true << true << "12:00:00 pm" << 8;
    QTest::newRow("one digit hour") << QTime(9, 15, 0) << true << false << true << "9:15:00 am" << 7;
    QTest::newRow("two digit hour") << QTime(10, 15, 0) << true << false << true << "10:15:00 am" << 8;
    QTest::newRow("24-hour") << QTime(13, 7, 9) << false << true << true << "13:07:09" << 8;
    QTest::newRow("24-hour short") << QTime(9, 15, 30) << false << false << false << "9:15" << 4;
    QTest::newRow("24-hour midnight") << QTime(0, 30, 0) << false << false << false << "0:30" << 4;
    QTest::newRow("12-hour no seconds") << QTime(23, 59, 59) << true << true << false << "11:59 pm" << 5;
}

void tst_DigitalClock::text()
{
    QFETCH(QTime, time);
    QFETCH(bool, twelveHour);
    QFETCH(bool, leadingZero);
    QFETCH(bool, showSeconds);
    QFETCH(QString, text);
    QFETCH(int, cells);
    clock_->SetTwelveHour(twelveHour);
    clock_->SetLeadingZero(leadingZero);
    clock_->SetShowSeconds(showSeconds);
    Tick(time);
    text.replace(QStringLiteral("am"), Am()).replace(QStringLiteral("pm"), Pm());
    QCOMPARE(clock_->DisplayText(), text);
    QCOMPARE(clock_->CellCount(), cells);
}

// In "01:07:09" the seconds digits are cells 6 and 7, so a tick within the same minute repaints
// only their rectangles.
void tst_DigitalClock::sameMinuteTickRedrawsOnlySecondCells()
{
    Tick(QTime(13, 7, 9));
    ShowAndSettle();
    PaintSpy spy(clock_.get());
    Tick(QTime(13, 7, 10));
    QTRY_COMPARE(spy.regions.size(), 1);
    QCOMPARE(spy.regions.first(), QRegion(clock_->CellRect(6).united(clock_->CellRect(7))));
    // A tick within the same second draws nothing.
    spy.regions.clear();
    // 450 ms after 13:07:10 the text is unchanged, so no repaint is expected.
    source_->Advance(450);
    clock_->Timer()->OnTimer()(clock_->Timer());
    QCoreApplication::processEvents();
    QVERIFY(spy.regions.isEmpty());
}

void tst_DigitalClock::minuteChangeRedrawsMinuteAndSecondCells()
{
    Tick(QTime(13, 7, 59));
    ShowAndSettle();
    PaintSpy spy(clock_.get());
    Tick(QTime(13, 8, 0));
    QTRY_COMPARE(spy.regions.size(), 1);
    QRegion expected;
    // Minute digits are cells 3 and 4 and second digits 6 and 7; the separator cells 2 and 5 stay
    // as drawn.
    for (int cell : {3, 4, 6, 7})
        expected += clock_->CellRect(cell);
    QCOMPARE(spy.regions.first(), expected);
    QCOMPARE(clock_->DisplayText(), "01:08:00 " + Pm());
}

void tst_DigitalClock::hourChangeRepaintsAll_data()
{
    QTest::addColumn<QTime>("before");
    QTest::addColumn<QTime>("after");
    QTest::addColumn<bool>("leadingZero");
    QTest::addColumn<int>("cellsBefore");
    QTest::addColumn<int>("cellsAfter");
    // At 11 to 12 the designator changes; at 9 to 10 without a leading zero the text grows from 7
    // to 8 cells. Either way the whole widget repaints.
    QTest::newRow("11 to 12, designator changes") << QTime(11, 59, 59) << QTime(12, 0, 0) << true << 8 << 8;
    QTest::newRow("9 to 10 without leading zero") << QTime(9, 59, 59) << QTime(10, 0, 0) << false << 7 << 8;
}

void tst_DigitalClock::hourChangeRepaintsAll()
{
    QFETCH(QTime, before);
    QFETCH(QTime, after);
    QFETCH(bool, leadingZero);
    QFETCH(int, cellsBefore);
    QFETCH(int, cellsAfter);
    clock_->SetLeadingZero(leadingZero);
    Tick(before);
    ShowAndSettle();
    QCOMPARE(clock_->CellCount(), cellsBefore);
    const QRect firstCellBefore = clock_->CellRect(0);
    PaintSpy spy(clock_.get());
    Tick(after);
    QTRY_COMPARE(spy.regions.size(), 1);
    QCOMPARE(spy.regions.first(), QRegion(clock_->rect()));
    QCOMPARE(clock_->CellCount(), cellsAfter);
    // One more cell re-centres the block by half a cell.
    if (cellsAfter != cellsBefore)
        QVERIFY(clock_->CellRect(0).left() < firstCellBefore.left());
}

void tst_DigitalClock::cellsAreAsWideAsEight()
{
    Tick(QTime(11, 11, 11));
    // Every cell is exactly as wide as the digit 8 and starts one pixel past the previous cell's
    // right edge.
    const int eight = QFontMetrics(clock_->font()).horizontalAdvance(u'8');
    for (int i = 0; i < clock_->CellCount(); ++i) {
        QCOMPARE(clock_->CellRect(i).width(), eight);
        if (i > 0)
            QCOMPARE(clock_->CellRect(i).left(), clock_->CellRect(i - 1).right() + 1);
    }
    // The block (cells and designator) is centred inside the bevels.
    const QRect area = clock_->DrawingRect();
    // At 11:11:11 the designator is am, so the block is eight cells plus a space and that
    // designator.
    const int width = 8 * eight + QFontMetrics(clock_->font()).horizontalAdvance(" " + Am());
    QCOMPARE(clock_->CellRect(0).left(), area.left() + (area.width() - width) / 2);
}

void tst_DigitalClock::invalidAlarmTime_data()
{
    QTest::addColumn<int>("part"); // 0 hour, 1 minute, 2 second
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hour 24") << 0 << 24 << "24:0:0";
    QTest::newRow("minute 60") << 1 << 60 << "0:60:0";
    QTest::newRow("second 60") << 2 << 60 << "0:0:60";
    QTest::newRow("negative hour") << 0 << -1 << "-1:0:0";
}

void tst_DigitalClock::invalidAlarmTime()
{
    QFETCH(int, part);
    QFETCH(int, value);
    QFETCH(QString, shown);
    TDigitalClock clock;
    const QLocale locale = QLocale::system();
    // The separator is the locale's own, as in its time format.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    // Takes the character after the last h or H in the short time format, e.g. ':' in "HH:mm".
    const QChar sep = format.at(format.lastIndexOf(u'h', -1, Qt::CaseInsensitive) + 1);
    shown.replace(u':', sep);
    try {
        if (part == 0)
            clock.SetAlarmHour(value);
        else if (part == 1)
            clock.SetAlarmMinute(value);
        else
            clock.SetAlarmSecond(value);
        QFAIL("no error raised");
    } catch (const EConvertError &e) {
        // The rejected time is built from the parts unpadded, e.g. hour 24 gives "24:0:0", inside
        // doubled quotes.
        QCOMPARE(QString::fromStdString(e.Message), "''" + shown + "'' is not a valid time");
    }
    // A rejected value leaves the alarm at 00:00:00.
    QCOMPARE(QTime(clock.AlarmHour(), clock.AlarmMinute(), clock.AlarmSecond()), QTime(0, 0));
}

void tst_DigitalClock::alarmFiresOnce()
{
    int fired = 0;
    QObject *sender = nullptr;
    clock_->OnAlarm = [&](QObject *s) {
        ++fired;
        sender = s;
    };
    // The alarm fires only when a tick reads 10:00:05, once, with the clock as sender. Later ticks
    // the same day, including 450 ms later in that second, do not fire it again.
    Tick(QTime(9, 0, 0));
    clock_->SetAlarmEnabled(true);
    clock_->SetAlarmHour(10);
    clock_->SetAlarmSecond(5);
    Tick(QTime(10, 0, 4));
    QCOMPARE(fired, 0);
    Tick(QTime(10, 0, 5));
    QCOMPARE(fired, 1);
    QCOMPARE(sender, clock_.get());
    for (const QTime &t : {QTime(10, 0, 5, 450), QTime(10, 0, 6), QTime(10, 0, 59), QTime(10, 1, 0), QTime(23, 0)})
        Tick(t);
    QCOMPARE(fired, 1);
    // The next day it is armed again.
    source_->Advance(QTime(23, 0).msecsTo(QTime(23, 59, 59)) + 2000);
    clock_->Timer()->OnTimer()(clock_->Timer());
    Tick(QTime(10, 0, 7)); // a late tick inside the alarm minute still fires
    QCOMPARE(fired, 2);
}

void tst_DigitalClock::systemTimeChangeRunsAlarmAndRepaints()
{
    int fired = 0;
    clock_->OnAlarm = [&](QObject *) { ++fired; };
    clock_->SetAlarmEnabled(true);
    Tick(QTime(13, 7, 9));
    clock_->SetAlarmHour(15);
    ShowAndSettle();
    PaintSpy spy(clock_.get());
    // The wall clock jumps two hours while only 450 ms pass.
    source_->Advance(450);
    // The wall clock is set without moving the monotonic one, as a system time change would do.
    source_->SetTime(QTime(15, 0, 1));
    clock_->Timer()->OnTimer()(clock_->Timer());
    QTRY_COMPARE(spy.regions.size(), 1);
    QCOMPARE(spy.regions.first(), QRegion(clock_->rect()));
    // The alarm at 15:00:00 fires even though the tick reads 15:00:01.
    QCOMPARE(fired, 1);
    QCOMPARE(clock_->DisplayText(), "03:00:01 " + Pm());
}

void tst_DigitalClock::autoSizeFitsTheText()
{
    ShowAndSettle(); // a hidden widget hears of its new size only when shown
    const QFont before = clock_->font();
    // A 30 x 4 area leaves no room to fit text, so auto-size keeps the font.
    clock_->resize(30, 4); // no room: nothing changes
    clock_->SetAutoSize(true);
    QCOMPARE(clock_->font(), before);

    clock_->resize(289, 60);
    const QString widest =
        QFontMetrics(clock_->font()).horizontalAdvance(Am()) >= QFontMetrics(clock_->font()).horizontalAdvance(Pm())
            ? Am()
            : Pm();
    const int size = clock_->font().pixelSize();
    QVERIFY(size > 0);
    // The bound is (60 - 4) * 4 / 5 = 44 px.
    QVERIFY(size <= (60 - 4) * 4 / 5);
    const int textWidth = QFontMetrics(clock_->font()).horizontalAdvance("88888888 " + widest);
    // Eight digit-wide cells plus the wider designator fit within 289 - 30 + 8 = 267 px.
    QVERIFY2(textWidth <= 289 - 30 + 8, qPrintable(QString::number(textWidth)));
    // Without the designator the same space takes a larger font.
    clock_->SetTwelveHour(false);
    QVERIFY(clock_->font().pixelSize() >= size);
}

void tst_DigitalClock::localeChangeRelaysOut()
{
    clock_->resize(289, 60);
    clock_->SetAutoSize(true);
    const int fitted = clock_->font().pixelSize();
    ShowAndSettle();
    QFont tiny = clock_->font();
    tiny.setPixelSize(5);
    clock_->setFont(tiny); // a font change alone keeps the font
    QCOMPARE(clock_->font().pixelSize(), 5);
    PaintSpy spy(clock_.get());
    QEvent change(QEvent::LocaleChange);
    // A locale change refits the font to the size found before and repaints the whole widget.
    QCoreApplication::sendEvent(clock_.get(), &change);
    QCOMPARE(clock_->font().pixelSize(), fitted);
    QTRY_VERIFY(!spy.regions.isEmpty());
    QCOMPARE(spy.regions.last(), QRegion(clock_->rect()));
}

void tst_DigitalClock::ownTimerTicksTheClock()
{
    source_->SetTime(QTime(13, 7, 9));
    // The real timer now drives the clock; QTRY waits until one of its ticks reads the fake wall
    // time.
    clock_->Timer()->SetEnabled(true);
    QTRY_COMPARE(clock_->DisplayText(), "01:07:09 " + Pm());
    // The wall clock moves back without monotonic time passing, and the display must still follow.
    source_->SetTime(QTime(0, 0, 5));
    QTRY_COMPARE(clock_->DisplayText(), "12:00:05 " + Am());
}

QTEST_MAIN(tst_DigitalClock)
#include "tst_digitalclock.moc"
