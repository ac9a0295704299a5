#include <atomic>
#include <memory>
#include <thread>

#include <QDeadlineTimer>
#include <QTest>

#include "controls/DigitalClock.h"
#include "FakeClockSource.h"
#include "controls/ThreadedTimer.h"

namespace {

// Counts how often the clock reads the time: once per handled tick.
class CountingClockSource : public FakeClockSource {
public:
    QDateTime Now() const override
    {
        ++reads;
        return FakeClockSource::Now();
    }
    mutable int reads = 0;
};

// Spins without handling events, so a posted tick stays waiting.
template <class Pred> bool SpinUntil(Pred done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        std::this_thread::yield();
    return done();
}

} // namespace

// Clocks created and destroyed at every moment of their tick cycle, each with
// a live timer thread: run under the address and thread sanitizers too.
class tst_ClockLifetime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void destroyAtAnyMoment_data();
    void destroyAtAnyMoment();
    void destroyOwnerWithManyClocks();
};

void tst_ClockLifetime::destroyAtAnyMoment_data()
{
    QTest::addColumn<int>("moment");
    QTest::newRow("right after creation") << 0;
    QTest::newRow("while a tick waits for the GUI thread") << 1;
    QTest::newRow("after ticks were handled") << 2;
    QTest::newRow("shown and painting") << 3;
}

void tst_ClockLifetime::destroyAtAnyMoment()
{
    QFETCH(int, moment);
    for (int round = 0; round < 50; ++round) {
        auto source = std::make_shared<CountingClockSource>();
        auto clock = std::make_unique<TDigitalClock>();
        clock->SetClockSource(source);
        clock->SetTwelveHour(true);
        clock->Timer()->SetInterval(1);
        switch (moment) {
        case 1:
            QVERIFY(SpinUntil([&] { return clock->Timer()->TickWaiting(); }));
            break;
        case 2: {
            const int before = source->reads;
            QTRY_VERIFY(source->reads >= before + 3);
            break;
        }
        case 3: {
            clock->resize(289, 25);
            clock->show();
            const int before = source->reads;
            source->Advance(1000);
            QTRY_VERIFY(source->reads >= before + 2);
            break;
        }
        default:
            break;
        }
        clock.reset();
        // A tick posted before the end must not reach the dead clock.
        const int reads = source->reads;
        QCoreApplication::processEvents();
        QCOMPARE(source->reads, reads);
    }
}

void tst_ClockLifetime::destroyOwnerWithManyClocks()
{
    for (int round = 0; round < 10; ++round) {
        auto owner = std::make_unique<QWidget>();
        for (int i = 0; i < 8; ++i)
            (new TDigitalClock(owner.get()))->Timer()->SetInterval(1 + i % 3);
        owner->show();
        QCoreApplication::processEvents(); // some ticks are handled, some wait
        owner.reset();
    }
}

QTEST_MAIN(tst_ClockLifetime)
#include "tst_clocklifetime.moc"
