/*
 * Tests TThreadedTimer in its two modes, its own timer thread or a system timer, chosen with
 * SetThreaded. The timer runs only while it is enabled, has a nonzero interval and has a handler.
 * By default ticks are delivered on the GUI thread, so most checks wait with QTRY macros, which
 * process events. SetSyncEvent(false) moves delivery to the timer thread. Further tests cover
 * destruction while a tick is pending, a handler that deletes its own timer, exceptions passed to
 * ApplicationCore, and silence while ApplicationCore is terminated.
 */
#include <atomic>
#include <memory>
#include <thread>

#include <QDeadlineTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "controls/EOutOfResources.h"
#include "core/Exception.h"
#include "controls/ThreadedTimer.h"

class tst_ThreadedTimer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void runsOnlyWhenItCanTick_data();
    void runsOnlyWhenItCanTick();
    void ticksArriveOnGuiThread_data();
    void ticksArriveOnGuiThread();
    void disabledTimerDeliversNothing();
    void directDeliveryRunsOnTimerThread();
    void refusedSystemTimerRaises();
    void destroyWhileTickWaits();
    void handlerMayDestroyTimer();
    void handlerExceptionGoesToApplication();
    void noTicksWhileTerminating();
};

void tst_ThreadedTimer::defaults()
{
    TThreadedTimer timer;
    QCOMPARE(timer.Enabled(), true);
    QCOMPARE(timer.Interval(), 1000u);
    QCOMPARE(timer.SyncEvent(), true);
    QCOMPARE(timer.Threaded(), true);
    QCOMPARE(timer.ThreadPriority(), tpNormal);
    // The defaults leave the timer stopped only because no handler is set yet.
    QVERIFY(!timer.OnTimer());
    QVERIFY(!timer.Running());
}

void tst_ThreadedTimer::runsOnlyWhenItCanTick_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<uint>("interval");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("running");
    // Each condition is cleared on its own, once per mode, so any single missing condition must
    // stop the timer.
    for (const bool threaded : {true, false}) {
        const char *mode = threaded ? "threaded" : "system timer";
        QTest::addRow("%s: all set", mode) << threaded << 1000u << true << true << true;
        QTest::addRow("%s: interval 0", mode) << threaded << 0u << true << true << false;
        QTest::addRow("%s: disabled", mode) << threaded << 1000u << false << true << false;
        QTest::addRow("%s: no handler", mode) << threaded << 1000u << true << false << false;
    }
}

void tst_ThreadedTimer::runsOnlyWhenItCanTick()
{
    QFETCH(bool, threaded);
    QFETCH(uint, interval);
    QFETCH(bool, enabled);
    QFETCH(bool, handler);
    QFETCH(bool, running);
    TThreadedTimer timer;
    timer.SetThreaded(threaded);
    timer.SetInterval(interval);
    timer.SetEnabled(enabled);
    if (handler)
        timer.SetOnTimer([](QObject *) {});
    QCOMPARE(timer.Running(), running);
    // Switching the handler off again stops it in every mode.
    timer.SetOnTimer(nullptr);
    QVERIFY(!timer.Running());
}

void tst_ThreadedTimer::ticksArriveOnGuiThread_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::newRow("timer thread") << true;
    QTest::newRow("system timer") << false;
}

void tst_ThreadedTimer::ticksArriveOnGuiThread()
{
    QFETCH(bool, threaded);
    TThreadedTimer timer;
    timer.SetThreaded(threaded);
    timer.SetInterval(5);
    int ticks = 0;
    bool offThread = false;
    QObject *sender = nullptr;
    timer.SetOnTimer([&](QObject *s) {
        ++ticks;
        // Stays true once any tick has run off the GUI thread.
        offThread = offThread || QThread::currentThread() != qApp->thread();
        sender = s;
    });
    // QTRY_VERIFY spins the event loop, which is where synchronous ticks are handled.
    QTRY_VERIFY(ticks >= 3);
    QVERIFY(!offThread);
    QCOMPARE(sender, &timer);
}

void tst_ThreadedTimer::disabledTimerDeliversNothing()
{
    // A tick may already be on its way when the timer is switched off; it
    // must not reach the handler.
    TThreadedTimer timer;
    // A 1 ms interval makes it likely that a second tick is already queued when the first one
    // disables the timer.
    timer.SetInterval(1);
    int ticks = 0;
    timer.SetOnTimer([&](QObject *) {
        ++ticks;
        timer.SetEnabled(false);
    });
    TThreadedTimer reference;
    reference.SetInterval(2);
    int referenceTicks = 0;
    reference.SetOnTimer([&](QObject *) { ++referenceTicks; });
    // Ten 2 ms ticks of the reference timer give any stray tick time to arrive.
    QTRY_VERIFY(referenceTicks >= 10);
    QCOMPARE(ticks, 1);
    QVERIFY(!timer.Running());
}

void tst_ThreadedTimer::directDeliveryRunsOnTimerThread()
{
    // Atomics, because the handler writes them from the timer thread while this thread reads them.
    std::atomic<int> ticks{0};
    std::atomic<bool> onGui{false};
    const QThread *gui = QThread::currentThread();
    {
        TThreadedTimer timer;
        timer.SetSyncEvent(false);
        timer.SetInterval(2);
        timer.SetOnTimer([&](QObject *) {
            ++ticks;
            if (QThread::currentThread() == gui)
                onGui = true;
        });
        // No event processing here: the ticks come without the GUI thread.
        const QDeadlineTimer deadline(10000);
        while (ticks < 3 && !deadline.hasExpired())
            std::this_thread::yield();
    }
    QVERIFY(ticks >= 3);
    QVERIFY(!onGui);
}

void tst_ThreadedTimer::refusedSystemTimerRaises()
{
    TThreadedTimer timer;
    timer.SetThreaded(false);
    timer.SetOnTimer([](QObject *) {});
    QVERIFY(timer.Running());
    // Qt cannot time an interval beyond its signed range.
    try {
        // 0x80000000 is 2147483648, one past the largest signed 32-bit value.
        timer.SetInterval(0x80000000u);
        QFAIL("no error raised");
    } catch (const EOutOfResources &e) {
        QCOMPARE(QString::fromStdString(e.Message), QStringLiteral("Not enough timers available"));
    }
    // After the failure the timer no longer counts as running.
    QVERIFY(!timer.Running());
}

void tst_ThreadedTimer::destroyWhileTickWaits()
{
    // Twenty rounds, because the race being tested depends on timing.
    for (int round = 0; round < 20; ++round) {
        auto timer = std::make_unique<TThreadedTimer>();
        int ticks = 0;
        timer->SetInterval(1);
        timer->SetOnTimer([&](QObject *) { ++ticks; });
        // Without processing events, wait until the thread has posted a tick
        // and blocks for it.
        const QDeadlineTimer deadline(10000);
        while (!timer->TickWaiting() && !deadline.hasExpired())
            std::this_thread::yield();
        QVERIFY(timer->TickWaiting());
        timer.reset(); // must neither block nor leave the tick behind
        // Processing events after the reset shows that the posted tick was dropped, not delivered
        // late.
        QCoreApplication::processEvents();
        QCOMPARE(ticks, 0);
    }
}

void tst_ThreadedTimer::handlerMayDestroyTimer()
{
    QPointer<TThreadedTimer> timer = new TThreadedTimer;
    timer->SetInterval(1);
    // The handler deletes the timer that sent the tick. QPointer turns null when the object is
    // destroyed, which ends the wait.
    timer->SetOnTimer([&](QObject *sender) { delete sender; });
    QTRY_VERIFY(timer.isNull());
}

void tst_ThreadedTimer::handlerExceptionGoesToApplication()
{
    QStringList reported;
    // Records each message; it is reset after the block so later code gets the default handling
    // again.
    ApplicationCore::SetExceptionHandler(
        [&](QObject *, const std::exception &e) { reported << QString::fromUtf8(e.what()); });
    {
        TThreadedTimer timer;
        timer.SetInterval(1);
        timer.SetOnTimer([](QObject *) { throw Exception("tick failed"); });
        // Each failing tick is reported and the timer keeps going.
        QTRY_VERIFY(reported.size() >= 2);
    }
    ApplicationCore::SetExceptionHandler(nullptr);
    // The first report carries the text of the thrown Exception.
    QCOMPARE(reported.first(), QStringLiteral("tick failed"));
}

void tst_ThreadedTimer::noTicksWhileTerminating()
{
    ApplicationCore::SetTerminated(true); // before the thread runs: no tick can be on its way
    TThreadedTimer timer;
    timer.SetInterval(1);
    int ticks = 0;
    timer.SetOnTimer([&](QObject *) { ++ticks; });
    // Qt's own timer keeps time while ours must stay quiet.
    QTimer reference;
    int referenceTicks = 0;
    connect(&reference, &QTimer::timeout, this, [&] { ++referenceTicks; });
    reference.start(2);
    QTRY_VERIFY(referenceTicks >= 10);
    // Read before termination is cleared, since ticks may start right after that.
    const int whileTerminating = ticks;
    ApplicationCore::SetTerminated(false);
    QCOMPARE(whileTerminating, 0);
    // Clearing termination lets the same timer tick again.
    QTRY_VERIFY(ticks > 0);
}

QTEST_MAIN(tst_ThreadedTimer)
#include "tst_threadedtimer.moc"
