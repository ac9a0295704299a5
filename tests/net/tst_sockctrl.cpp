/*
 * Tests the socket component base. It covers how the count of live components starts and stops the
 * socket library, and how socket events posted to a component's window are handled at once or,
 * while any component waits on a look-up, held and later handed out one per message in posting
 * order. It also covers what becomes of held events when a socket closes or a component is freed,
 * how handler exceptions reach the application's handler, and the port, protocol and address
 * setters and look-ups. A look-up is slowed with SetLookupDelayForTesting, and During schedules
 * posts that land inside that wait. init installs a handler that records each reported exception
 * with its sender; cleanup undoes the delay, the terminated flag and the handler, and checks that
 * no wait is left open.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netdb.h>

#include <QtTest>

#include "platform/ApplicationCore.h"
#include "net/TDatagramSocket.h"
#include "support/RaisedMessage.h"
#include "support/SkipOrFail.h"
#include "tst_sockctrl_fixture.h"

namespace {

// Long enough that posts scheduled 50 ms into a wait, and checks 50 ms after those, both land
// before the look-up returns.
constexpr int kLookupDelayMs = 300;

// Packs the event kind and the error into one message parameter; the test component reads them
// back as Kind and Error.
win::LPARAM EventParam(long event, uint16_t error = 0)
{
    return win::MakeLong(uint16_t(event), error);
}

// QVERIFY in a void helper returns only from the helper, so a failed post is reported while the
// calling test goes on.
void PostSocketEvent(const TSockCtrl &ctrl, wsock::SOCKET handle, long event = wsock::FD_READ)
{
    QVERIFY(win::PostMessage(ctrl.WindowHandle, WM_SOCKETEVENT, handle, EventParam(event)));
}

std::vector<wsock::SOCKET> Handles(const TTestCtrl &ctrl)
{
    std::vector<wsock::SOCKET> handles;
    for (const auto &e : ctrl.Events)
        handles.push_back(e.Handle);
    return handles;
}

// Lists, in delivery order, how many held events were still queued when each event was handed to
// this component.
std::vector<size_t> HeldBehind(const TTestCtrl &ctrl)
{
    std::vector<size_t> held;
    for (const auto &e : ctrl.Events)
        held.push_back(e.HeldBehind);
    return held;
}

// Runs f once, from the event loop, while a look-up waits.
void During(int ms, std::function<void()> f)
{
    QTimer::singleShot(ms, QCoreApplication::instance(), std::move(f));
}

// The port and service tests need real entries in the services database; asking for echo over tcp
// tells whether there is one.
bool HaveServices()
{
    ::servent entry{};
    ::servent *found = nullptr;
    char scratch[1024];
    ::getservbyname_r("echo", "tcp", &entry, scratch, sizeof scratch, &found);
    return found != nullptr;
}

} // namespace

class tst_SockCtrl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void componentCountStartsAndStopsTheLibrary();
    void socketEventWithoutWaitIsHandledAtOnce();
    void eventsDuringLookupAreDeliveredAfterItInOrder();
    void socketClosedDetachesQueuedEvents();
    void destroyedComponentGetsNoQueuedEvents();
    void deferredChainSurvivesItsCarrier();
    void exceptionsGoToTheApplicationHandler();
    void exceptionOfAFreedComponentNamesNoSender_data();
    void exceptionOfAFreedComponentNamesNoSender();
    void terminatingHandlesOnlyClosedSockets();
    void asyncRequestDone();
    void portSetter_data();
    void portSetter();
    void protocolSetter_data();
    void protocolSetter();
    void addressSetter_data();
    void addressSetter();
    void lookups();
    void overlongNamesAreRefused();
    void socketClassCreatesTheSocket();

private:
    // Sender and message of each exception the application's handler receives, cleared before each
    // test.
    std::vector<std::pair<QObject *, std::string>> Reported;
};

void tst_SockCtrl::init()
{
    Reported.clear();
    ApplicationCore::SetExceptionHandler(
        [this](QObject *sender, const std::exception &e) { Reported.emplace_back(sender, e.what()); });
}

void tst_SockCtrl::cleanup()
{
    wsock::SetLookupDelayForTesting(0);
    ApplicationCore::SetTerminated(false);
    ApplicationCore::SetExceptionHandler({});
    // Every look-up a test starts must have ended its wait by the time the test is over.
    QCOMPARE(TSockCtrl::WaitDepth(), 0);
}

void tst_SockCtrl::componentCountStartsAndStopsTheLibrary()
{
    QCOMPARE(SockEngine().ComponentCount, 0);
    auto first = std::make_unique<TTestCtrl>();
    QCOMPARE(SockEngine().ComponentCount, 1);
    QVERIFY(WinsockStarted());
    auto second = std::make_unique<TTestCtrl>(first.get());
    QCOMPARE(SockEngine().ComponentCount, 2);
    second.reset();
    QCOMPARE(SockEngine().ComponentCount, 1);
    QVERIFY(WinsockStarted());
    first.reset();
    QCOMPARE(SockEngine().ComponentCount, 0);
    QVERIFY(SockEngine().WinsockAPI == nullptr); // cleaned up and freed

    TTestCtrl third; // starts the library again
    QCOMPARE(SockEngine().ComponentCount, 1);
    QVERIFY(WinsockStarted());
    // A fresh component's socket object has no handle yet.
    QCOMPARE(third.GetSocket()->Handle, wsock::INVALID_SOCKET);

    // Owned components go with their owner.
    auto owner = std::make_unique<QObject>();
    // Never deleted by the test itself: the count drops only when its owner goes.
    new TTestCtrl(owner.get());
    QCOMPARE(SockEngine().ComponentCount, 2);
    owner.reset();
    QCOMPARE(SockEngine().ComponentCount, 1);
}

void tst_SockCtrl::socketEventWithoutWaitIsHandledAtOnce()
{
    TTestCtrl ctrl;
    // With no look-up waiting, the event is handled straight from its message and nothing is held;
    // handle, kind and error come back as posted.
    QVERIFY(win::PostMessage(ctrl.WindowHandle, WM_SOCKETEVENT, 42, EventParam(wsock::FD_WRITE, 10054)));
    QTRY_COMPARE(ctrl.Events.size(), size_t(1));
    QCOMPARE(ctrl.Events[0].Handle, wsock::SOCKET(42));
    QCOMPARE(ctrl.Events[0].Kind, uint16_t(wsock::FD_WRITE));
    QCOMPARE(ctrl.Events[0].Error, uint16_t(10054));
    QCOMPARE(TSockCtrl::HeldEventCount(), size_t(0));
}

void tst_SockCtrl::eventsDuringLookupAreDeliveredAfterItInOrder()
{
    TTestCtrl waiter;
    TTestCtrl other;
    wsock::SetLookupDelayForTesting(kLookupDelayMs);
    bool heldDuringWait = false;
    During(50, [&] {
        PostSocketEvent(waiter, 1);
        PostSocketEvent(other, 2);
        PostSocketEvent(waiter, 3);
        // Socket events of every component wait for the look-up.
        During(50, [&] {
            // Checked 100 ms into the 300 ms wait: all three events are held, none of them
            // delivered, whichever component they belong to.
            heldDuringWait = waiter.Events.empty() && other.Events.empty() && TSockCtrl::HeldEventCount() == 3;
        });
    });
    const std::string name = waiter.LookupServiceName(9);
    Q_UNUSED(name);
    QVERIFY(heldDuringWait);
    QVERIFY(waiter.Events.empty() && other.Events.empty()); // the wait has not delivered any itself
    // Arrives after the wait but behind those held during it.
    PostSocketEvent(other, 4);

    QTRY_COMPARE(waiter.Events.size() + other.Events.size(), size_t(4));
    QCOMPARE(Handles(waiter), (std::vector<wsock::SOCKET>{1, 3}));
    QCOMPARE(Handles(other), (std::vector<wsock::SOCKET>{2, 4}));
    // One per message, oldest first: each delivery leaves the later ones queued.
    QCOMPARE(HeldBehind(waiter), (std::vector<size_t>{2, 1}));
    QCOMPARE(HeldBehind(other), (std::vector<size_t>{2, 0}));
    QCOMPARE(TSockCtrl::HeldEventCount(), size_t(0));
}

void tst_SockCtrl::socketClosedDetachesQueuedEvents()
{
    TTestCtrl waiter;
    TTestCtrl closing;
    TStreamSocket socket(&closing);
    wsock::SetLookupDelayForTesting(kLookupDelayMs);
    During(50, [&] {
        PostSocketEvent(closing, 1);
        PostSocketEvent(waiter, 2);
        PostSocketEvent(closing, 3);
        // The closed-socket message is handled during the wait.
        QVERIFY(win::PostMessage(closing.WindowHandle, WM_SOCKETCLOSED, 0, reinterpret_cast<win::LPARAM>(&socket)));
    });
    waiter.LookupServiceName(9);
    // Recorded as soon as the wait returns, so the closed-socket message was handled inside the
    // wait and not held.
    QCOMPARE(closing.ClosedSockets, std::vector<TSocketBase *>{&socket});
    QTRY_COMPARE(TSockCtrl::HeldEventCount(), size_t(0));
    QCOMPARE(Handles(waiter), std::vector<wsock::SOCKET>{2});
    // None of the closing component's held events reach it, while the other component's event
    // still does.
    QVERIFY(closing.Events.empty());
}

void tst_SockCtrl::destroyedComponentGetsNoQueuedEvents()
{
    TTestCtrl waiter;
    auto doomed = std::make_unique<TTestCtrl>();
    wsock::SetLookupDelayForTesting(kLookupDelayMs);
    During(50, [&] {
        PostSocketEvent(*doomed, 1);
        PostSocketEvent(waiter, 2);
        PostSocketEvent(*doomed, 3);
        // Frees the component 10 ms after its two events were held, while the wait still runs.
        During(10, [&] { doomed.reset(); });
    });
    waiter.LookupServiceName(9);
    QVERIFY(!doomed);
    QTRY_COMPARE(TSockCtrl::HeldEventCount(), size_t(0));
    // Only the surviving component's event is delivered, and the queue drains to empty.
    QCOMPARE(Handles(waiter), std::vector<wsock::SOCKET>{2});
}

void tst_SockCtrl::deferredChainSurvivesItsCarrier()
{
    // The wait's component carries the chain; it is freed by the first event
    // it is handed, and the rest must still arrive.
    TTestCtrl survivor;
    auto carrier = new TTestCtrl;
    QPointer<TTestCtrl> watch(carrier);
    // Deletes the component from inside its own handler, so the component that ran the look-up is
    // gone while events 2 and 3 are still held.
    carrier->OnSocketEvent = [&](const TMessage &) { delete carrier; };
    wsock::SetLookupDelayForTesting(kLookupDelayMs);
    During(50, [&] {
        PostSocketEvent(*carrier, 1);
        PostSocketEvent(survivor, 2);
        PostSocketEvent(survivor, 3);
    });
    carrier->LookupServiceName(9);
    QTRY_VERIFY(!watch);
    QTRY_COMPARE(Handles(survivor), (std::vector<wsock::SOCKET>{2, 3}));
    QCOMPARE(TSockCtrl::HeldEventCount(), size_t(0));
}

void tst_SockCtrl::exceptionsGoToTheApplicationHandler()
{
    TTestCtrl ctrl;
    int calls = 0;
    ctrl.OnSocketEvent = [&](const TMessage &) {
        // Throws on calls 1 and 3, so each half of the test expects exactly one report.
        if (++calls % 2 == 1)
            throw ESockError("handler failed");
    };
    // Directly handled events.
    PostSocketEvent(ctrl, 1);
    PostSocketEvent(ctrl, 2);
    // Both events are recorded even though the first handler threw, so Events counts deliveries,
    // not handlers that finished.
    QTRY_COMPARE(ctrl.Events.size(), size_t(2));
    QCOMPARE(Reported.size(), size_t(1));
    QCOMPARE(Reported[0].first, &ctrl);
    QCOMPARE(Reported[0].second, std::string("handler failed"));

    // Deferred deliveries report the same way and the chain goes on.
    wsock::SetLookupDelayForTesting(kLookupDelayMs);
    During(50, [&] {
        PostSocketEvent(ctrl, 3);
        PostSocketEvent(ctrl, 4);
    });
    ctrl.LookupServiceName(9);
    QTRY_COMPARE(ctrl.Events.size(), size_t(4));
    // The second report comes from event 3, the third call, handed out from the held queue.
    QCOMPARE(Reported.size(), size_t(2));
    QCOMPARE(Reported[1].first, &ctrl);
    QCOMPARE(TSockCtrl::HeldEventCount(), size_t(0));
}

void tst_SockCtrl::exceptionOfAFreedComponentNamesNoSender_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("handled at once") << false;
    QTest::newRow("held behind a look-up") << true;
}

void tst_SockCtrl::exceptionOfAFreedComponentNamesNoSender()
{
    // The handler frees its component, then raises: the application's
    // handler must not be handed the freed object.
    QFETCH(bool, held);
    TTestCtrl waiter;
    auto *ctrl = new TTestCtrl;
    QPointer<TTestCtrl> watch(ctrl);
    // The handler deletes its own component and then throws, so the report must not name a sender
    // that no longer exists.
    ctrl->OnSocketEvent = [ctrl](const TMessage &) {
        delete ctrl;
        throw ESockError("freed, then failed");
    };
    // In the held row the event waits behind the other component's look-up and is handed out
    // afterwards; in the other row it is handled straight from its message.
    if (held) {
        wsock::SetLookupDelayForTesting(kLookupDelayMs);
        During(50, [&] { PostSocketEvent(*ctrl, 1); });
        waiter.LookupServiceName(9);
    } else {
        PostSocketEvent(*ctrl, 1);
    }
    QTRY_VERIFY(!watch);
    QCOMPARE(Reported.size(), size_t(1));
    QVERIFY2(Reported[0].first == nullptr, "the freed component was named"); // not printed: it is gone
    QCOMPARE(Reported[0].second, std::string("freed, then failed"));
}

void tst_SockCtrl::terminatingHandlesOnlyClosedSockets()
{
    TTestCtrl ctrl;
    TStreamSocket socket(&ctrl);
    // While the application counts as terminated, socket events are expected to be dropped and
    // only closed-socket messages handled.
    ApplicationCore::SetTerminated(true);
    PostSocketEvent(ctrl, 1);
    QVERIFY(win::PostMessage(ctrl.WindowHandle, WM_SOCKETCLOSED, 0, reinterpret_cast<win::LPARAM>(&socket)));
    QTRY_COMPARE(ctrl.ClosedSockets.size(), size_t(1));
    // One more round of events gives a socket event still queued its chance to arrive before the
    // check.
    QCoreApplication::processEvents();
    QVERIFY(ctrl.Events.empty());
}

void tst_SockCtrl::asyncRequestDone()
{
    TTestCtrl ctrl;
    auto record = std::make_unique<TAsyncInfo>();
    record->Handle = 77;
    // The request is registered under handle 77, so only a completion posted with that handle
    // matches it.
    ctrl.AddAsyncRequest(std::move(record));
    std::vector<std::pair<wsock::HANDLE, uint16_t>> completed;
    ctrl.OnAsyncComplete = [&](QObject *sender, TAsyncInfo *info) {
        QCOMPARE(sender, &ctrl);
        completed.emplace_back(info->Handle, info->Error);
    };
    QVERIFY(win::PostMessage(ctrl.WindowHandle, WM_ASYNCREQUEST, 78, win::MakeLong(10, 11001))); // unknown: ignored
    QVERIFY(win::PostMessage(ctrl.WindowHandle, WM_ASYNCREQUEST, 77, win::MakeLong(10, 11001)));
    QTRY_COMPARE(completed.size(), size_t(1));
    // The handle comes from the message's first parameter and the error from the second half of
    // the packed value.
    QCOMPARE(completed[0], (std::pair<wsock::HANDLE, uint16_t>{77, 11001}));
    // A completed request is taken out of the component's list.
    QVERIFY(ctrl.AsyncRequests().empty());
}

void tst_SockCtrl::portSetter_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("service");
    QTest::newRow("number with a service") << "tcp"
                                           << "7" << 7 << "echo";
    QTest::newRow("number without a service") << "tcp"
                                              << "6" << 6 << "";
    // 65543 - 65536 = 7: only the low 16 bits of the number are kept, so it lands on echo.
    QTest::newRow("number over 16 bits") << "tcp"
                                         << "65543" << 7 << "echo";
    QTest::newRow("service name") << "tcp"
                                  << "discard" << 9 << "discard";
    QTest::newRow("service name for udp") << "udp"
                                          << "daytime" << 13 << "daytime";
    // An unknown or overlong service leaves the number at 0 and keeps the text itself as the
    // service name.
    QTest::newRow("unknown service") << "tcp"
                                     << "no-such-service" << 0 << "no-such-service";
    QTest::newRow("overlong service") << "tcp" << QString(65, 'e') << 0 << QString(65, 'e');
}

void tst_SockCtrl::portSetter()
{
    if (!HaveServices())
        SKIP_OR_FAIL_ON_CI("no services database on this machine");
    QFETCH(QString, protocol);
    QFETCH(QString, port);
    QFETCH(int, number);
    QFETCH(QString, service);
    TTestCtrl ctrl;
    ctrl.SetProtocol(protocol.toStdString());
    ctrl.SetPort(port.toStdString());
    // Port() gives back the text exactly as set, whatever number it resolved to.
    QCOMPARE(ctrl.Port(), port.toStdString());
    QCOMPARE(int(ctrl.PortNumber), number);
    QCOMPARE(ctrl.ServiceName, service.toStdString());
}

void tst_SockCtrl::protocolSetter_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("name");
    QTest::newRow("name") << "udp"
                          << "udp";
    // A number found in the protocol table gives the table's upper-case name; 99 is not in it and
    // gives an empty name.
    QTest::newRow("number in the table") << "17"
                                         << "UDP";
    QTest::newRow("zero") << "0"
                          << "IP";
    QTest::newRow("raw") << "255"
                         << "RAW";
    QTest::newRow("number not in the table") << "99"
                                             << "";
    // "-1" is not taken as a number, so it is kept as the name just as written.
    QTest::newRow("minus one is a name") << "-1"
                                         << "-1";
}

void tst_SockCtrl::protocolSetter()
{
    QFETCH(QString, protocol);
    QFETCH(QString, name);
    TTestCtrl ctrl;
    // A new component starts with the tcp protocol.
    QCOMPARE(ctrl.Protocol(), std::string("tcp"));
    QCOMPARE(ctrl.ProtocolName, std::string("tcp"));
    ctrl.SetProtocol(protocol.toStdString());
    QCOMPARE(ctrl.Protocol(), protocol.toStdString());
    QCOMPARE(ctrl.ProtocolName, name.toStdString());
}

void tst_SockCtrl::addressSetter_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("addressText");
    // A dotted address fills AddressText and leaves HostName empty; the all-ones address and a
    // real name go to HostName and leave AddressText empty.
    QTest::newRow("any") << "0.0.0.0"
                         << ""
                         << "0.0.0.0";
    QTest::newRow("loopback") << "127.0.0.1"
                              << ""
                              << "127.0.0.1";
    QTest::newRow("all ones is a host name") << "255.255.255.255"
                                             << "255.255.255.255"
                                             << "";
    QTest::newRow("host name") << "localhost"
                               << "localhost"
                               << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_SockCtrl::addressSetter()
{
    QFETCH(QString, address);
    QFETCH(QString, hostName);
    QFETCH(QString, addressText);
    TTestCtrl ctrl;
    QCOMPARE(ctrl.AddressText, std::string("0.0.0.0"));
    QCOMPARE(ctrl.Address(), std::string());
    ctrl.SetAddress(address.toStdString());
    QCOMPARE(ctrl.Address(), address.toStdString());
    QCOMPARE(ctrl.HostName, hostName.toStdString());
    QCOMPARE(ctrl.AddressText, addressText.toStdString());
}

void tst_SockCtrl::lookups()
{
    TTestCtrl ctrl;
    // The looked-up address comes back in network byte order.
    QCOMPARE(ctrl.LookupAddress("127.0.0.1"), wsock::u_long(htonl(INADDR_LOOPBACK)));
    QVERIFY(!ctrl.LookupHostName("127.0.0.1").empty());
    try {
        ctrl.LookupHostName("0.0.0.0");
        // A reverse look-up of the any-address is refused with an ESockError instead of being
        // asked.
        QFAIL("reverse look-up of 0.0.0.0");
    } catch (const ESockError &e) {
        QCOMPARE(std::string(e.what()), std::string("Can't do reverse lookup on address 0.0.0.0"));
    }
    if (HaveServices()) {
        QCOMPARE(ctrl.LookupPort("echo"), uint16_t(7));
        QCOMPARE(ctrl.LookupServiceName(9), std::string("discard"));
        QCOMPARE(ctrl.LookupPort("no-such-service"), uint16_t(0));
    }
    // Look-ups that return or throw leave no wait open behind them.
    QCOMPARE(TSockCtrl::WaitDepth(), 0);
}

void tst_SockCtrl::overlongNamesAreRefused()
{
    TTestCtrl ctrl;
    // Each name over 64 characters is refused with the same error, naming the asynchronous call
    // that refused it.
    QCOMPARE(RaisedMessage<ESockError>([&] { ctrl.LookupAddress(std::string(65, 'a')); }),
             std::string("Error 10022 (Invalid argument) calling WSAAsyncGetHostByName"));
    QCOMPARE(RaisedMessage<ESockError>([&] { ctrl.LookupPort(std::string(65, 's')); }),
             std::string("Error 10022 (Invalid argument) calling WSAAsyncGetServByName"));
    // A 32-character protocol makes both service look-ups fail the same way, even for a short
    // service name or a port number.
    ctrl.SetProtocol(std::string(32, 'p'));
    QCOMPARE(RaisedMessage<ESockError>([&] { ctrl.LookupPort("echo"); }),
             std::string("Error 10022 (Invalid argument) calling WSAAsyncGetServByName"));
    QCOMPARE(RaisedMessage<ESockError>([&] { ctrl.LookupServiceName(7); }),
             std::string("Error 10022 (Invalid argument) calling WSAAsyncGetServByPort"));
    // 64 characters still fit: asked, and simply unknown.
    ctrl.SetProtocol("tcp");
    QCOMPARE(ctrl.LookupPort(std::string(64, 's')), uint16_t(0));
}

void tst_SockCtrl::socketClassCreatesTheSocket()
{
    TTestCtrl ctrl;
    // The socket is not created until GetSocket is first called.
    QVERIFY(ctrl.Socket() == nullptr);
    QVERIFY(ctrl.SocketClass.InheritsFrom<TStreamSocket>());
    QVERIFY(ctrl.SocketClass.InheritsFrom<TSocketBase>());
    QVERIFY(!ctrl.SocketClass.InheritsFrom<TDatagramSocket>());
    // TSocketClass::Of gives a class that counts itself but not unrelated socket types, and an
    // empty class inherits from nothing.
    QVERIFY(!TSocketClass::Of<TDatagramSocket>().InheritsFrom<TStreamSocket>());
    QVERIFY(TSocketClass::Of<TDatagramSocket>().InheritsFrom<TDatagramSocket>());
    QVERIFY(!TSocketClass().InheritsFrom<TSocketBase>());
    TSocketBase *socket = ctrl.GetSocket();
    QVERIFY(dynamic_cast<TStreamSocket *>(socket));
    QCOMPARE(socket->Owner(), &ctrl);
    // Later calls return the same socket instead of making another.
    QCOMPARE(ctrl.GetSocket(), socket);

    TTestCtrl bare;
    // An empty socket class leaves GetSocket nothing to create.
    bare.SocketClass = TSocketClass();
    try {
        bare.GetSocket();
        QFAIL("created a socket without a class");
    } catch (const ESockError &e) {
        QCOMPARE(std::string(e.what()), std::string("No Socket Class Defined"));
    }
    // The failed call leaves the component without a socket.
    QVERIFY(bare.Socket() == nullptr);
}

QTEST_GUILESS_MAIN(tst_SockCtrl)
#include "tst_sockctrl.moc"
