/*
 * Tests the sockets of a component through TTestCtrl. The cases cover listening and binding,
 * connecting, closing with a drain of unread bytes, the order of disconnect notices, remote
 * address and host, stream send and receive, socket type and naming, datagram sockets, and
 * ownership in TSocketList. Infos collects each OnInfo callback as a code and socket pair and is
 * cleared by init before every test. Most cases listen on loopback, let a LoopbackPeer connect,
 * and wait in the event loop until the accept adds a connection.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QtTest>

#include "core/StrUtils.h"
#include "net/TDatagramSocket.h"
#include "net/TSocketList.h"
#include "support/RaisedMessage.h"
#include "tst_sockctrl_fixture.h"

namespace {

using Info = std::pair<TSockInfo, TSocketBase *>;

// Listens the way a server does: the component's address, service and port.
void Listen(TSockCtrl &ctrl, TSocketBase *socket)
{
    std::string host = ctrl.HostName, address = ctrl.AddressText, service = ctrl.ServiceName;
    // Passes the component's own port, so a PortNumber of zero lets the system pick; the backlog
    // is 5.
    socket->Listen(host, address, service, ctrl.PortNumber, 5);
}

// A socket that counts its destruction, for the ownership checks.
class TCountedSocket : public TStreamSocket {
public:
    // Freed must outlive the socket; the destructor increments the counter it points to.
    TCountedSocket(TSockCtrl *owner, int *freed) : TStreamSocket(owner), Freed(freed) {}
    ~TCountedSocket() override { ++*Freed; }
    int *Freed;
};

} // namespace

class tst_Socket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void listenOnPortZeroPublishesChosenPort();
    void listenOnAnyAddress();
    void listenWithoutAddressRaisesBeforeBinding();
    void listenWithOverlongHostClosesItsHandle();
    void connectWithoutAddressClosesItsHandle();
    void bindOnTakenPortFails();
    void connectReachesListener();
    void secondConnectRaises();
    void closeDrainsUnreadBytes_data();
    void closeDrainsUnreadBytes();
    void closeStillClosesWhenDrainHandlerRaises();
    void peerCloseDisconnects();
    void remoteAddressAndHost();
    void streamSendAndReceiveNeedAnOpenSocket();
    void streamAcceptsOnlyStreamType();
    void nameCounterFollowsAskingOrder();
    void datagramRoundTrip();
    void datagramSizeCheck();
    void datagramKeepsAHandle();
    void socketListOwnsItsItems();

private:
    std::vector<Info> Infos;
};

void tst_Socket::init()
{
    Infos.clear();
}

void tst_Socket::listenOnPortZeroPublishesChosenPort()
{
    TTestCtrl ctrl;
    ctrl.OnInfo = [&](QObject *sender, TSockInfo code, TSocketBase *socket) {
        QCOMPARE(sender, &ctrl);
        Infos.emplace_back(code, socket);
    };
    ctrl.SetAddress("127.0.0.1");
    Listen(ctrl, ctrl.GetSocket());

    TSocketBase *socket = ctrl.Socket();
    QVERIFY(ctrl.PortNumber != 0);
    QCOMPARE(ctrl.Port(), std::to_string(ctrl.PortNumber));
    QCOMPARE(socket->LocalPort(), ctrl.PortNumber);
    QVERIFY(socket->IsState(TSocketState::Listening));
    // Exactly one notice: Listening, for the component's socket.
    QCOMPARE(Infos, (std::vector<Info>{{TSockInfo::Listening, socket}}));

    // The port is real: a peer gets through and the accept event arrives.
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ctrl.PortNumber), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    // Events was empty before, so its first entry is this accept on the listening handle.
    QCOMPARE(ctrl.Events.front().Kind, uint16_t(wsock::FD_ACCEPT));
    QCOMPARE(ctrl.Events.front().Handle, socket->Handle);
}

void tst_Socket::listenOnAnyAddress()
{
    TTestCtrl ctrl;
    ctrl.SetAddress("0.0.0.0");
    QCOMPARE(ctrl.AddressText, std::string("0.0.0.0"));
    TSocketBase *socket = ctrl.GetSocket();
    socket->SockAddr.sin_addr.s_addr = 0x01020304; // must be replaced by "any"
    Listen(ctrl, socket);
    QCOMPARE(socket->SockAddr.sin_addr.s_addr, wsock::u_long(0)); // any address
    QVERIFY(ctrl.PortNumber != 0);
    LoopbackPeer peer;
    // A listener bound to the any-address also takes connections to loopback.
    QCOMPARE(peer.Connect(ctrl.PortNumber), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
}

void tst_Socket::listenWithoutAddressRaisesBeforeBinding()
{
    TTestCtrl ctrl;
    ctrl.OnInfo = [&](QObject *, TSockInfo code, TSocketBase *socket) { Infos.emplace_back(code, socket); };
    ctrl.SetAddress("");
    QVERIFY(ctrl.HostName.empty() && ctrl.AddressText.empty());
    TSocketBase *socket = ctrl.GetSocket();
    QCOMPARE(RaisedMessage<ESockError>([&] { Listen(ctrl, socket); }), std::string("No address specified"));
    // Nothing was bound, and the handle made for it is gone again.
    QCOMPARE(ctrl.PortNumber, uint16_t(0));
    QCOMPARE(ctrl.Port(), std::string());
    QCOMPARE(socket->Handle, wsock::INVALID_SOCKET);
    QVERIFY(socket->IsState(TSocketState::Closed));
    // A failed listen must not report Listening.
    QVERIFY(std::none_of(Infos.begin(), Infos.end(), [](const Info &i) { return i.first == TSockInfo::Listening; }));
}

void tst_Socket::listenWithOverlongHostClosesItsHandle()
{
    TTestCtrl ctrl;
    // 65 characters; the expected error shows that the look-up call itself rejects this name.
    ctrl.SetAddress(std::string(65, 'h'));
    QCOMPARE(ctrl.HostName.size(), size_t(65));
    TSocketBase *socket = ctrl.GetSocket();
    QCOMPARE(RaisedMessage<ESockError>([&] { Listen(ctrl, socket); }),
             std::string("Error 10022 (Invalid argument) calling WSAAsyncGetHostByName"));
    QCOMPARE(socket->Handle, wsock::INVALID_SOCKET);
    QVERIFY(socket->IsState(TSocketState::Closed));
}

void tst_Socket::connectWithoutAddressClosesItsHandle()
{
    TTestCtrl ctrl;
    TSocketBase *socket = ctrl.GetSocket();
    std::string host, address, service;
    // Neither host nor address is set, so Connect raises before connecting even though a port is
    // given.
    QCOMPARE(RaisedMessage<ESockError>([&] { socket->Connect(host, address, service, 7, csoRead); }),
             std::string("No address specified"));
    QCOMPARE(socket->Handle, wsock::INVALID_SOCKET);
    QVERIFY(socket->IsState(TSocketState::Closed));
}

void tst_Socket::bindOnTakenPortFails()
{
    TTestCtrl first;
    const uint16_t port = first.ListenOnLoopback();

    TTestCtrl second;
    second.SetAddress("127.0.0.1");
    // Reuses the port the first component is listening on, so the bind fails.
    second.PortNumber = port;
    TSocketBase *socket = second.GetSocket();
    QCOMPARE(RaisedMessage<ESockError>([&] { Listen(second, socket); }),
             std::string("Error 10048 (Address already in use) Binding Socket"));
    // LastError keeps the raw code from the failed bind.
    QCOMPARE(socket->LastError, 10048);
    QCOMPARE(socket->Handle, wsock::INVALID_SOCKET);
    QVERIFY(socket->IsState(TSocketState::Closed));
    // The failed socket's closing reaches its component later, never inside Listen.
    QVERIFY(second.ClosedSockets.empty());
    QTRY_COMPARE(second.ClosedSockets, std::vector<TSocketBase *>{socket});
}

void tst_Socket::connectReachesListener()
{
    TTestCtrl server;
    const uint16_t port = server.ListenOnLoopback();

    TTestCtrl client;
    client.OnInfo = [&](QObject *, TSockInfo code, TSocketBase *socket) { Infos.emplace_back(code, socket); };
    TSocketBase *socket = client.GetSocket();
    std::string host, address = "127.0.0.1", service;
    socket->Connect(host, address, service, port, csoRead);
    QVERIFY(socket->Handle != wsock::INVALID_SOCKET);
    // With only an address given, the socket reports LookingUp and then Connecting.
    QCOMPARE(Infos, (std::vector<Info>{{TSockInfo::LookingUp, socket}, {TSockInfo::Connecting, socket}}));
    // Made only when a client-type owner handles the connect event.
    QVERIFY(socket->IsState(TSocketState::Closed));
    const auto isConnect = [](const TTestCtrl::Event &e) { return e.Kind == wsock::FD_CONNECT; };
    QTRY_VERIFY(std::any_of(client.Events.begin(), client.Events.end(), isConnect));
    // An error of zero in the connect event means the connection succeeded.
    QCOMPARE(std::find_if(client.Events.begin(), client.Events.end(), isConnect)->Error, uint16_t(0));
    QTRY_COMPARE(server.Connections.Count(), 1);
}

void tst_Socket::secondConnectRaises()
{
    TTestCtrl ctrl;
    const uint16_t port = ctrl.ListenOnLoopback();
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(port), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    TSocketBase *connection = ctrl.Connections[0];
    const wsock::SOCKET handle = connection->Handle;

    std::string host, address = "127.0.0.1", service;
    QCOMPARE(RaisedMessage<ESockError>([&] { connection->Connect(host, address, service, port, csoRead); }),
             std::string("Socket is already connected"));
    // The failed second Connect leaves the existing handle in place.
    QCOMPARE(connection->Handle, handle);
    QVERIFY(connection->Connected());
    QVERIFY(peer.Send("x"));
    QTRY_COMPARE(connection->BytesAvailable(), uint16_t(1)); // still the same live connection
}

void tst_Socket::closeDrainsUnreadBytes_data()
{
    QTest::addColumn<int>("bytesPerRead");
    QTest::addColumn<int>("expectedCalls");
    QTest::newRow("handler reads everything") << 1024 << 1;
    // The peer sent three bytes, so reading one byte per pass takes three passes.
    QTest::newRow("handler reads one byte a pass") << 1 << 3;
    QTest::newRow("handler reads nothing") << 0 << 1; // the drain must end
}

void tst_Socket::closeDrainsUnreadBytes()
{
    QFETCH(int, bytesPerRead);
    QFETCH(int, expectedCalls);
    TTestCtrl ctrl;
    const uint16_t port = ctrl.ListenOnLoopback();
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(port), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    TSocketBase *connection = ctrl.Connections[0];
    QVERIFY(peer.Send("abc"));
    QTRY_COMPARE(connection->BytesAvailable(), uint16_t(3));

    std::string read;
    int calls = 0;
    std::vector<std::string> trace;
    ctrl.OnRead = [&](QObject *sender, TSocketBase *socket) {
        QCOMPARE(sender, &ctrl);
        QCOMPARE(socket, connection);
        // The drain calls OnRead while the socket is Closing, before the handle goes away.
        QVERIFY(socket->IsState(TSocketState::Closing));
        ++calls;
        trace.push_back("read");
        if (bytesPerRead > 0) {
            char buffer[1024];
            const int n = socket->Receive(buffer, bytesPerRead);
            read.append(buffer, size_t(n));
        }
    };
    // SockInfoText is indexed by the notice code.
    ctrl.OnInfo = [&](QObject *, TSockInfo code, TSocketBase *) { trace.push_back(SockInfoText[size_t(code)]); };
    connection->Close();

    QCOMPARE(calls, expectedCalls);
    QCOMPARE(read, bytesPerRead > 0 ? std::string("abc") : std::string());
    // Closed is the last notice, after every drain pass.
    QCOMPARE(trace.back(), std::string("Closed"));
    QVERIFY(connection->IsState(TSocketState::Closed));
    QCOMPARE(connection->Handle, wsock::INVALID_SOCKET);
    // The closing reaches the component through the event loop; only then is the connection
    // removed from the list.
    QTRY_VERIFY(ctrl.ClosedSockets == std::vector<TSocketBase *>{connection});
    QCOMPARE(ctrl.Connections.Count(), 0);
}

void tst_Socket::closeStillClosesWhenDrainHandlerRaises()
{
    TTestCtrl ctrl;
    const uint16_t port = ctrl.ListenOnLoopback();
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(port), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    TSocketBase *connection = ctrl.Connections[0];
    QVERIFY(peer.Send("abc"));
    QTRY_COMPARE(connection->BytesAvailable(), uint16_t(3));
    // Every drain pass throws.
    ctrl.OnRead = [](QObject *, TSocketBase *) { throw Exception("handler failed"); };

    // The handler's exception leaves Close, yet the socket is still closed.
    QVERIFY_THROWS_EXCEPTION(Exception, connection->Close());
    QCOMPARE(connection->Handle, wsock::INVALID_SOCKET);
    QVERIFY(connection->IsState(TSocketState::Closed));
    QTRY_COMPARE(ctrl.Connections.Count(), 0);
}

void tst_Socket::peerCloseDisconnects()
{
    TTestCtrl ctrl;
    const uint16_t port = ctrl.ListenOnLoopback();
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(port), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    TSocketBase *connection = ctrl.Connections[0];
    std::vector<std::string> trace;
    ctrl.OnInfo = [&](QObject *, TSockInfo code, TSocketBase *) { trace.push_back(SockInfoText[size_t(code)]); };
    ctrl.OnDisconnect = [&](QObject *sender, TSocketBase *socket) {
        QCOMPARE(sender, &ctrl);
        QCOMPARE(socket, connection);
        trace.push_back("OnDisconnect");
    };
    peer.Close();
    QTRY_COMPARE(ctrl.Connections.Count(), 0);
    // Expected order: the Disconnected notice, then the OnDisconnect handler, then the Closed
    // notice.
    QCOMPARE(trace, (std::vector<std::string>{"Disconnected", "OnDisconnect", "Closed"}));
}

void tst_Socket::remoteAddressAndHost()
{
    TTestCtrl ctrl;
    TSocketBase *fresh = ctrl.GetSocket();
    // With no peer, RemoteAddress gives "?" and RemoteHost an empty string.
    QCOMPARE(fresh->RemoteAddress(), std::string("?"));
    QCOMPARE(fresh->RemoteHost(), std::string());

    const uint16_t port = ctrl.ListenOnLoopback();
    QCOMPARE(fresh->RemoteAddress(), std::string("?")); // listening, not connected
    QCOMPARE(fresh->RemoteHost(), std::string());

    LoopbackPeer peer;
    QCOMPARE(peer.Connect(port), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    TSocketBase *connection = ctrl.Connections[0];
    QCOMPARE(connection->RemoteAddress(), std::string("127.0.0.1"));
    QVERIFY(!connection->RemoteHost().empty()); // 127.0.0.1 has a name in the hosts file
    // The reverse look-up ran without leaving an error.
    QCOMPARE(connection->LastError, 0);
}

void tst_Socket::streamSendAndReceiveNeedAnOpenSocket()
{
    TTestCtrl ctrl;
    TSocketBase *socket = ctrl.GetSocket();
    char buffer[4] = {};
    // Send on a socket that was never opened returns 0 for any length, while Receive raises.
    QCOMPARE(socket->Send("abc", 0), 0);
    QCOMPARE(socket->Send("abc", 3), 0);
    QCOMPARE(RaisedMessage<ESockError>([&] { socket->Receive(buffer, sizeof buffer); }),
             std::string("Socket not open"));

    // Connected: bytes go both ways.
    const uint16_t port = ctrl.ListenOnLoopback();
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(port), 0);
    QTRY_COMPARE(ctrl.Connections.Count(), 1);
    TSocketBase *connection = ctrl.Connections[0];
    QCOMPARE(connection->Send("hello", 5), 5);
    std::string got;
    // Appends on each evaluation, since a single ReceiveNow may return only part of the data.
    QTRY_COMPARE((got += peer.ReceiveNow()), std::string("hello"));
    QCOMPARE(connection->Receive(buffer, sizeof buffer), 0); // nothing waiting: would block is no error
    QCOMPARE(connection->LastError, wsock::WSAEWOULDBLOCK);
}

void tst_Socket::streamAcceptsOnlyStreamType()
{
    TTestCtrl ctrl;
    TSocketBase *socket = ctrl.GetSocket();
    socket->SetSocketType(wsock::SOCK_STREAM);
    QCOMPARE(RaisedMessage<ESockError>([&] { socket->SetSocketType(wsock::SOCK_DGRAM); }),
             std::string("Invalid type for a Stream socket"));
    // The rejected call leaves the earlier type in place.
    QCOMPARE(socket->SocketType(), wsock::SOCK_STREAM);
}

void tst_Socket::nameCounterFollowsAskingOrder()
{
    TTestCtrl ctrl;
    TStreamSocket first(&ctrl);
    TStreamSocket second(&ctrl);
    // The second socket is asked first. If it gets socket12, the first socket must get socket13,
    // so numbers follow the order in which names are asked for, not the order of creation.
    const std::string secondName = second.GetName();
    const std::string firstName = first.GetName();
    int secondNumber = -1, firstNumber = -1;
    // substr(6) skips the six letters of "socket".
    QVERIFY(secondName.rfind("socket", 0) == 0 && str::TryStrToInt(secondName.substr(6), secondNumber));
    QVERIFY(firstName.rfind("socket", 0) == 0 && str::TryStrToInt(firstName.substr(6), firstNumber));
    QCOMPARE(firstNumber, secondNumber + 1);
    QCOMPARE(first.Name(), firstName); // named once
}

void tst_Socket::datagramRoundTrip()
{
    TTestCtrl receiver;
    receiver.SocketClass = TSocketClass::Of<TDatagramSocket>();
    receiver.SetAddress("127.0.0.1");
    TSocketBase *in = receiver.GetSocket();
    Listen(receiver, in);
    QVERIFY(receiver.PortNumber != 0);
    // A datagram socket only binds when it listens; it never enters the Listening state.
    QVERIFY(in->IsState(TSocketState::Closed)); // binds only

    TTestCtrl sender;
    sender.SocketClass = TSocketClass::Of<TDatagramSocket>();
    auto *out = static_cast<TDatagramSocket *>(sender.GetSocket());
    char buffer[16] = {};
    QCOMPARE(RaisedMessage<ESockError>([&] { out->Send("hi", 2); }), std::string("Socket not open"));
    std::string host, address = "127.0.0.1", service;
    // For a datagram socket, Connect sets the default destination used by Send.
    out->Connect(host, address, service, receiver.PortNumber, csoRead);
    QVERIFY(out->Connected());
    QCOMPARE(out->Send("hi", 2), 2);
    QTRY_VERIFY(std::any_of(receiver.Events.begin(), receiver.Events.end(),
                            [&](const auto &e) { return e.Kind == wsock::FD_READ && e.Handle == in->Handle; }));
    QCOMPARE(in->Receive(buffer, sizeof buffer), 2);
    QCOMPARE(std::string(buffer, 2), std::string("hi"));

    // SendTo needs no connection and reports where it came from.
    QCOMPARE(out->SendTo("127.0.0.1", receiver.PortNumber, "yo", 2), 2);
    wsock::sockaddr_in from{};
    int fromLength = sizeof from;
    int received = 0;
    const auto receive = [&] {
        if (received == 0) // QTRY evaluates more than once
            received = static_cast<TDatagramSocket *>(in)->ReceiveFrom(buffer, sizeof buffer, &from, &fromLength);
        return received;
    };
    QTRY_VERIFY(receive() > 0);
    QCOMPARE(received, 2);
    QCOMPARE(std::string(buffer, 2), std::string("yo"));
    QCOMPARE(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

void tst_Socket::datagramSizeCheck()
{
    LoopbackPeer peer(SOCK_DGRAM);
    const uint16_t port = peer.Bind();
    QVERIFY(port != 0);
    TTestCtrl ctrl;
    ctrl.SocketClass = TSocketClass::Of<TDatagramSocket>();
    auto *socket = static_cast<TDatagramSocket *>(ctrl.GetSocket());
    std::string host, address = "127.0.0.1", service;
    socket->Connect(host, address, service, port, 0);

    tWinsockAPI &api = Winsock();
    const uint16_t saved = api.MaxUdpDatagram;
    // Restores the shared limit even when a check below returns early.
    const auto restore = qScopeGuard([&] { api.MaxUdpDatagram = saved; });
    api.MaxUdpDatagram = 8;
    const std::string big(9, 'b');
    // Pass 0 uses Send and pass 1 uses SendTo; both must refuse the 9-byte datagram.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(RaisedMessage<ESockError>([&] {
                     if (i == 0)
                         socket->Send(big.data(), int(big.size()));
                     else
                         socket->SendTo("127.0.0.1", port, big.data(), int(big.size()));
                 }),
                 std::string("Datagram exceeds Winsock's max UDP packet size"));
    }
    QCOMPARE(socket->Send("12345678", 8), 8); // the limit itself passes
    // Only the small one ever left.
    std::string first;
    QTRY_VERIFY(!(first += peer.ReceiveNow()).empty()); // accumulates: QTRY evaluates twice
    QCOMPARE(first, std::string("12345678"));
    // Nothing else arrived, so neither oversized datagram was sent.
    QCOMPARE(peer.ReceiveNow(), std::string());
}

void tst_Socket::datagramKeepsAHandle()
{
    TTestCtrl ctrl;
    ctrl.SocketClass = TSocketClass::Of<TDatagramSocket>();
    TSocketBase *socket = ctrl.GetSocket();
    const wsock::SOCKET first = socket->Handle;
    QVERIFY(first != wsock::INVALID_SOCKET);
    // Closing a datagram socket leaves it with a new handle rather than none.
    socket->Close();
    QVERIFY(socket->Handle != wsock::INVALID_SOCKET);
    QVERIFY(socket->Handle != first);
    QVERIFY(socket->IsState(TSocketState::Closed));
}

void tst_Socket::socketListOwnsItsItems()
{
    TTestCtrl ctrl;
    int freed = 0;
    TSocketList list;
    std::vector<TSocketBase *> items;
    for (int i = 0; i < 4; ++i) {
        auto socket = std::make_unique<TCountedSocket>(&ctrl, &freed);
        items.push_back(socket.get());
        // Add returns the index of the new item.
        QCOMPARE(list.Add(std::move(socket)), i);
    }
    QCOMPARE(list.IndexOf(items[2]), 2);
    QVERIFY(list.Remove(items[1]));
    // Remove frees the item it finds; a second Remove of the same pointer returns false.
    QCOMPARE(freed, 1);
    QVERIFY(!list.Remove(items[1]));
    // The removal shifted the later items down by one.
    QCOMPARE(list.Items(1), items[2]);
    // Extract hands ownership out without freeing, so the freed count does not change.
    std::unique_ptr<TSocketBase> taken = list.Extract(items[0]);
    QCOMPARE(taken.get(), items[0]);
    QCOMPARE(freed, 1);
    QCOMPARE(list.Count(), 2);
    list.Clear();
    // Clear frees the two items still listed, which brings the count to 3.
    QCOMPARE(freed, 3);
    QCOMPARE(list.Count(), 0);
}

QTEST_GUILESS_MAIN(tst_Socket)
#include "tst_socket.moc"
