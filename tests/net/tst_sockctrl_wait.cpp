/*
 * Tests the blocking name look-ups of TSockCtrl. wsock::SetLookupDelayForTesting stretches each
 * asynchronous look-up so the wait can be observed. During schedules work that fires only once the
 * event loop runs, which means inside the wait under test. The cases check that the wait sleeps
 * and keeps timers running while holding socket events back, then replays them in order. They also
 * check that it ends with error 10004 when cancelled, and that it survives the component being
 * deleted, a nested wait, and Winsock shutting down. cleanup resets the delay and the termination
 * flag and requires that no wait is still open.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/resource.h>

#include <QtTest>

#include "platform/ApplicationCore.h"
#include "support/RaisedMessage.h"
#include "tst_sockctrl_fixture.h"

namespace {

// CPU time of the whole process (every thread), in seconds.
double ProcessCpuSeconds()
{
    // User plus system time in seconds; for example 1 s and 250000 µs gives 1.25.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void During(int ms, std::function<void()> f)
{
    // The timer is parented to the application object rather than to a component, so it still
    // fires when the test deletes the component it acts on.
    QTimer::singleShot(ms, QCoreApplication::instance(), std::move(f));
}

} // namespace

class tst_SockCtrlWait : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void lookupWaitSleepsRunsTimersAndHoldsSocketEvents();
    void waitEndsWithInterruptWhenCancelled_data();
    void waitEndsWithInterruptWhenCancelled();
    void componentFreedInsideItsOwnWait_data();
    void componentFreedInsideItsOwnWait();
    void nestedWaitsOnOneComponentBothGetTheirAnswers();
    void libraryShutDownInsideAWaitDropsWhatWasHeld();
};

void tst_SockCtrlWait::cleanup()
{
    wsock::SetLookupDelayForTesting(0);
    ApplicationCore::SetTerminated(false);
    QCOMPARE(TSockCtrl::WaitDepth(), 0);
}

void tst_SockCtrlWait::lookupWaitSleepsRunsTimersAndHoldsSocketEvents()
{
    TTestCtrl ctrl;
    const uint16_t port = ctrl.ListenOnLoopback();
    LoopbackPeer first;
    QCOMPARE(first.Connect(port), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    const wsock::SOCKET listener = ctrl.Socket()->Handle;
    const wsock::SOCKET connection = ctrl.Connections[0]->Handle;
    std::string read;
    ctrl.OnRead = [&](QObject *, TSocketBase *socket) {
        char buffer[64];
        const int n = socket->Receive(buffer, sizeof buffer);
        read.append(buffer, size_t(n));
    };
    // Drops the accept event of the first connection, so only events produced during the wait are
    // counted.
    ctrl.Events.clear();

    // While the look-up is held open: a timer ticks, the first peer sends,
    // a second peer connects. Their socket events must wait.
    LoopbackPeer second;
    int ticks = 0;
    size_t handledDuringWait = 0;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        ++ticks;
        // Sums the event log at every tick; any event delivered while the wait is open makes this
        // non-zero.
        handledDuringWait += ctrl.Events.size();
        // Ticks are 50 ms apart: the send happens near 200 ms and the second connect near 500 ms,
        // both well inside the 2000 ms delay.
        if (ticks == 4)
            QVERIFY(first.Send("ping"));
        if (ticks == 10)
            QCOMPARE(second.Connect(port), 0);
    });
    timer.start();
    wsock::SetLookupDelayForTesting(2000);
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    const std::string service = ctrl.LookupServiceName(9);
    const qint64 waited = elapsed.elapsed();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    timer.stop();

    QVERIFY2(waited >= 1500, qPrintable(QString::number(waited)));
    // With a 2000 ms delay about 40 ticks would fit; 15 leaves room for a slow machine.
    QVERIFY2(ticks >= 15, qPrintable(QString::number(ticks))); // timers ran during the wait
    QCOMPARE(handledDuringWait, size_t(0));
    // One read from the first peer and one accept for the second peer are held.
    QCOMPARE(TSockCtrl::HeldEventCount(), size_t(2));
    // A spinning wait burns the whole 2 s (or its share of a busy machine);
    // a sleeping one a few milliseconds.
    QVERIFY2(cpu < 0.15, qPrintable(QString("CPU %1 s over %2 ms").arg(cpu).arg(waited)));

    // Once the wait is over, the held events are replayed in arrival order: the read on the
    // connection first, then the accept on the listener.
    QTRY_COMPARE(ctrl.Events.size(), size_t(2));
    QCOMPARE(ctrl.Events[0].Handle, connection);
    QCOMPARE(ctrl.Events[0].Kind, uint16_t(wsock::FD_READ));
    QCOMPARE(ctrl.Events[1].Handle, listener);
    QCOMPARE(ctrl.Events[1].Kind, uint16_t(wsock::FD_ACCEPT));
    QCOMPARE(read, std::string("ping"));
    QCOMPARE(ctrl.Connections.Count(), 2);
}

void tst_SockCtrlWait::waitEndsWithInterruptWhenCancelled_data()
{
    QTest::addColumn<bool>("byClosingSocket");
    QTest::newRow("the component's socket is closing") << true;
    QTest::newRow("the application is terminating") << false;
}

void tst_SockCtrlWait::waitEndsWithInterruptWhenCancelled()
{
    QFETCH(bool, byClosingSocket);
    TTestCtrl ctrl;
    wsock::SetLookupDelayForTesting(2000);
    // At 100 ms, while the 2000 ms look-up is still pending, this triggers one of the two
    // cancellations.
    During(100, [&] {
        if (byClosingSocket)
            ctrl.GetSocket()->State = TSocketState::Closing;
        else
            ApplicationCore::SetTerminated(true);
    });
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(RaisedMessage<ESockError>([&] { ctrl.LookupAddress("127.0.0.1"); }),
             std::string("Error 10004 (Interrupted system call) finding address for host"));
    QVERIFY(elapsed.elapsed() < 1500); // ended by the cancellation, not by the answer
    // Undoes both cancellations so the follow-up look-up is not interrupted too.
    ApplicationCore::SetTerminated(false);
    if (byClosingSocket)
        ctrl.GetSocket()->State = TSocketState::Closed;
    // The abandoned request never answers; the next look-up works.
    wsock::SetLookupDelayForTesting(0);
    // The answer is compared in network byte order, as htonl produces.
    QCOMPARE(ctrl.LookupAddress("127.0.0.1"), wsock::u_long(htonl(INADDR_LOOPBACK)));
}

void tst_SockCtrlWait::componentFreedInsideItsOwnWait_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("error");
    // An empty error column means the call returns without raising. SetPort and RemoteHost are not
    // expected to raise when their component is freed.
    QTest::newRow("LookupAddress") << "LookupAddress"
                                   << "Error 10004 (Interrupted system call) finding address for host";
    QTest::newRow("LookupHostName") << "LookupHostName"
                                    << "Error 10004 (Interrupted system call) finding host for address";
    QTest::newRow("SetPort") << "SetPort"
                             << "";
    QTest::newRow("Listen on a host name") << "Listen"
                                           << "Error 10004 (Interrupted system call) finding address for host";
    QTest::newRow("RemoteHost of a connection") << "RemoteHost"
                                                << "";
}

void tst_SockCtrlWait::componentFreedInsideItsOwnWait()
{
    QFETCH(QString, call);
    QFETCH(QString, error);
    TTestCtrl keeper; // keeps the library started
    auto *ctrl = new TTestCtrl;
    QPointer<TTestCtrl> watch(ctrl);
    LoopbackPeer peer;
    TSocketBase *connection = nullptr;
    if (call == "RemoteHost") {
        QCOMPARE(peer.Connect(ctrl->ListenOnLoopback()), 0);
        QTRY_COMPARE(ctrl->Connections.Count(), 1);
        connection = ctrl->Connections[0];
    }
    wsock::SetLookupDelayForTesting(500);
    // The component is deleted 400 ms before its 500 ms look-up could answer. After that, ctrl
    // only names the call that is already running.
    During(100, [&] { delete ctrl; });

    std::string raised;
    std::string host;
    try {
        if (call == "LookupAddress") {
            ctrl->LookupAddress("127.0.0.1");
        } else if (call == "LookupHostName") {
            ctrl->LookupHostName("127.0.0.1");
        } else if (call == "SetPort") {
            ctrl->SetPort("echo");
        } else if (call == "Listen") {
            std::string name = "127.0.0.1", address, service;
            ctrl->GetSocket()->Listen(name, address, service, 0, 5);
        } else {
            host = connection->RemoteHost();
        }
    } catch (const ESockError &e) {
        raised = e.what();
    }
    // Checks that the deletion really happened inside the call.
    QVERIFY(!watch);
    QCOMPARE(raised, error.toStdString());
    // A RemoteHost wait cut short by the deletion yields an empty name.
    QCOMPARE(host, std::string());
    // Only the keeper is left registered with the engine.
    QCOMPARE(SockEngine().ComponentCount, 1);
    // Events held for the deleted component must be dropped rather than stay queued.
    QTRY_COMPARE(TSockCtrl::HeldEventCount(), size_t(0));
    // The engine still works for the survivor.
    wsock::SetLookupDelayForTesting(0);
    QCOMPARE(keeper.LookupAddress("127.0.0.1"), wsock::u_long(htonl(INADDR_LOOPBACK)));
}

void tst_SockCtrlWait::nestedWaitsOnOneComponentBothGetTheirAnswers()
{
    TTestCtrl ctrl;
    wsock::SetLookupDelayForTesting(300);
    std::string inner;
    // Starts a second look-up on the same component from inside the first one's wait, so the two
    // waits are nested.
    During(50, [&] { inner = ctrl.LookupHostName("127.0.0.1"); });
    // A safety net: a lost answer would otherwise hold the outer wait forever.
    QTimer::singleShot(10000, &ctrl, [] { ApplicationCore::SetTerminated(true); });
    const wsock::u_long outer = ctrl.LookupAddress("127.0.0.1");
    QCOMPARE(outer, wsock::u_long(htonl(INADDR_LOOPBACK)));
    QVERIFY(!inner.empty());
    // Shows the safety net never fired: both answers arrived on their own.
    QVERIFY(!ApplicationCore::Terminated());
}

void tst_SockCtrlWait::libraryShutDownInsideAWaitDropsWhatWasHeld()
{
    wsock::WSADATA extra;
    QCOMPARE(wsock::WSAStartup(0x0101, &extra), 0); // keeps sockets and look-ups alive across the shutdown
    {
        TTestCtrl ctrl;
        const uint16_t port = ctrl.ListenOnLoopback();
        LoopbackPeer first;
        QCOMPARE(first.Connect(port), 0);
        QTRY_COMPARE(ctrl.Connections.Count(), 1);
        ctrl.Events.clear();

        bool held = false;
        int depthInWait = -1;
        // The starting values differ from the expected ones, so a callback that never ran fails
        // the checks below.
        size_t heldAfterShutdown = 1;
        int depthAfterShutdown = -1;
        wsock::SetLookupDelayForTesting(300);
        // Runs 20 ms into the 300 ms look-up wait started below.
        During(20, [&] {
            QVERIFY(first.Send("dropped"));
            // qWaitFor processes events until the peer's read is held by the open wait.
            held = QTest::qWaitFor([] { return TSockCtrl::HeldEventCount() == 1; });
            depthInWait = TSockCtrl::WaitDepth();
            // The shutdown is expected to discard the held read and reset the wait depth to zero
            // while the outer wait is still on the stack.
            ShutdownWinsock();
            heldAfterShutdown = TSockCtrl::HeldEventCount();
            depthAfterShutdown = TSockCtrl::WaitDepth();
            StartWinsock();
            SockEngine().ComponentCount = 1; // the component lives on
        });
        // The outer look-up still gets its answer after the restart, thanks to the extra
        // WSAStartup above.
        QCOMPARE(ctrl.LookupAddress("127.0.0.1"), wsock::u_long(htonl(INADDR_LOOPBACK)));
        QVERIFY(held);
        QCOMPARE(depthInWait, 1);
        QCOMPARE(heldAfterShutdown, size_t(0));
        QCOMPARE(depthAfterShutdown, 0);
        QCOMPARE(TSockCtrl::WaitDepth(), 0);
        // The discarded read is never delivered later.
        QVERIFY(ctrl.Events.empty());

        // Later events are handled at once, not held behind a wait that is over.
        LoopbackPeer second;
        QCOMPARE(second.Connect(port), 0);
        QTRY_COMPARE(ctrl.Connections.Count(), 2);
        QCOMPARE(ctrl.Events.size(), size_t(1));
        QCOMPARE(ctrl.Events[0].Kind, uint16_t(wsock::FD_ACCEPT));
        // A HeldBehind of zero shows that nothing was queued when the accept arrived.
        QCOMPARE(ctrl.Events[0].HeldBehind, size_t(0));
    }
    // Balances the extra WSAStartup made at the start of this test.
    QCOMPARE(wsock::WSACleanup(), 0);
}

QTEST_GUILESS_MAIN(tst_SockCtrlWait)
#include "tst_sockctrl_wait.moc"
