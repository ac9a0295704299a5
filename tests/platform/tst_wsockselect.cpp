// Notifications of WSAAsyncSelect, each rule observed through a real message
// window and real loopback connections.

#include <string>

#include <sys/socket.h>

#include <QTest>

#include "platform/wsock/Winsock.h"
#include "WsockTestSupport.h"

using namespace wsocktest;
using wsock::SOCKET;

class tst_WsockSelect : public QObject {
    Q_OBJECT

private:
    // A listener registered with the window, and one accepted connection
    // registered with `mask`.
    struct Connection {
        SOCKET listener = wsock::INVALID_SOCKET;
        SOCKET accepted = wsock::INVALID_SOCKET;
        std::unique_ptr<LoopbackPeer> peer;
    };
    // Accepts right after the peer connects and registers only the accepted socket, with the given
    // mask; if accept fails nothing is registered and accepted stays INVALID_SOCKET, which each
    // test checks before use.
    Connection Connect(Recorder &rec, long mask)
    {
        Connection c;
        uint16_t port = 0;
        c.listener = Listener(&port);
        c.peer = std::make_unique<LoopbackPeer>();
        c.peer->Connect(port);
        c.accepted = wsock::accept(c.listener, nullptr, nullptr);
        if (c.accepted != wsock::INVALID_SOCKET)
            wsock::WSAAsyncSelect(c.accepted, rec.wnd, kSocketMsg, mask);
        return c;
    }
    // Closes the accepted socket and then the listener through wsock; the peer's end is left to
    // the LoopbackPeer the Connection owns.
    void Close(const Connection &c)
    {
        wsock::closesocket(c.accepted);
        wsock::closesocket(c.listener);
    }
    // Fills the send buffer until send reports "would block".
    static bool FillUntilWouldBlock(SOCKET s)
    {
        // Sends 64 KiB chunks while the peer reads nothing; returns true only when the first
        // failing send reports WSAEWOULDBLOCK, and false for any other error or if all 100000
        // chunks succeed.
        const std::string chunk(65536, 'x');
        for (int i = 0; i < 100000; ++i)
            if (wsock::send(s, chunk.data(), int(chunk.size()), 0) < 0)
                return wsock::WSAGetLastError() == wsock::WSAEWOULDBLOCK;
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        wsock::WSADATA data;
        QCOMPARE(wsock::WSAStartup(0x0101, &data), 0);
    }
    void cleanupTestCase() { wsock::WSACleanup(); }

    // FD_ACCEPT is posted once for any number of waiting connections and re-enabled by each accept
    // call: two pending connections give one message, the first accept brings a second because one
    // is still waiting, and the second accept brings none. An accept that fails with
    // WSAEWOULDBLOCK also re-enables it, so the third connection gives the third message.
    void acceptIsReportedAgainOnlyAfterAccept()
    {
        Recorder rec;
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        QVERIFY(listener != wsock::INVALID_SOCKET);
        QCOMPARE(wsock::WSAAsyncSelect(listener, rec.wnd, kSocketMsg, wsock::FD_ACCEPT | wsock::FD_CLOSE), 0);
        LoopbackPeer first, second;
        QVERIFY(first.Connect(port) == 0 && second.Connect(port) == 0);
        QVERIFY(rec.WaitFor(listener, wsock::FD_ACCEPT));
        // WaitFor only proves the expected message arrived; the exact count taken after Settle is
        // what rules out extra ones.
        QVERIFY(Settle());
        QCOMPARE(rec.Count(listener, wsock::FD_ACCEPT), 1); // two pending, one notification

        const SOCKET a = wsock::accept(listener, nullptr, nullptr);
        QVERIFY(a != wsock::INVALID_SOCKET);
        QVERIFY(rec.WaitFor(listener, wsock::FD_ACCEPT, 2)); // the second is still pending
        const SOCKET b = wsock::accept(listener, nullptr, nullptr);
        QVERIFY(b != wsock::INVALID_SOCKET);
        QVERIFY(Settle());
        QCOMPARE(rec.Count(listener, wsock::FD_ACCEPT), 2);

        // Nothing pending: accept fails with "would block" and re-enables.
        QCOMPARE(wsock::accept(listener, nullptr, nullptr), wsock::INVALID_SOCKET);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEWOULDBLOCK);
        LoopbackPeer third;
        third.Connect(port);
        QVERIFY(rec.WaitFor(listener, wsock::FD_ACCEPT, 3));
        for (SOCKET s : {a, b, listener})
            wsock::closesocket(s);
    }

    // Traced: "ab" arrives and posts one FD_READ; "cd" arrives before any recv and posts nothing.
    // A 1-byte recv leaves "bcd" waiting, so a second FD_READ follows; reading all 3 empties the
    // socket, and nothing more is posted until "e" gives the third.
    void readIsReportedOncePerOccurrence()
    {
        Recorder rec;
        const Connection c = Connect(rec, wsock::FD_READ | wsock::FD_CLOSE);
        QVERIFY(c.accepted != wsock::INVALID_SOCKET);
        QVERIFY(c.peer->Send("ab"));
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_READ));
        QVERIFY(c.peer->Send("cd"));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_READ), 1); // not read yet: no second notification

        char buf[16];
        QCOMPARE(wsock::recv(c.accepted, buf, 1, 0), 1); // data still waiting after this read
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_READ, 2));
        QCOMPARE(wsock::recv(c.accepted, buf, sizeof buf, 0), 3);
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_READ), 2); // all read: silence

        QVERIFY(c.peer->Send("e"));
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_READ, 3));
        QCOMPARE(rec.Count(c.accepted, wsock::FD_CLOSE), 0);
        Close(c);
    }

    // FD_WRITE is posted once after registration; a send that succeeds does not re-arm it, and
    // only a send failing with WSAEWOULDBLOCK leaves the next one owed until the buffer has room
    // again.
    void writeIsReportedOnceThenAfterWouldBlock()
    {
        Recorder rec;
        const Connection c = Connect(rec, wsock::FD_READ | wsock::FD_WRITE | wsock::FD_CLOSE);
        QVERIFY(c.accepted != wsock::INVALID_SOCKET);
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_WRITE));
        QCOMPARE(wsock::send(c.accepted, "hello", 5, 0), 5); // a successful send owes nothing
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_WRITE), 1);

        QVERIFY(FillUntilWouldBlock(c.accepted));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_WRITE), 1); // still full

        // The peer drains everything; room again gives exactly one more FD_WRITE.
        std::vector<char> sink(1 << 20);
        // The peer drains with non-blocking reads on every poll, since the sender's buffered data
        // keeps arriving as it empties; polling stops once a second FD_WRITE is logged, and Settle
        // then checks that no third one followed.
        QVERIFY(QTest::qWaitFor(
            [&] {
                while (::recv(c.peer->Fd(), sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
                }
                return rec.Count(c.accepted, wsock::FD_WRITE) >= 2;
            },
            kWaitMs));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_WRITE), 2);
        Close(c);
    }

    void connectReportsItsOutcome_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("error");
        QTest::newRow("accepted") << true << 0;
        QTest::newRow("refused") << false << wsock::WSAECONNREFUSED;
    }
    // target is bound in both rows but listens only in the accepted row, so a connect to its port
    // either completes or is refused. connect may finish at once or report WSAEWOULDBLOCK; either
    // way exactly one FD_CONNECT must arrive with the row's error, then one FD_WRITE only on
    // success, and no FD_CLOSE even after a refusal.
    void connectReportsItsOutcome()
    {
        QFETCH(bool, listening);
        QFETCH(int, error);
        Recorder rec;
        // A bound port that does not listen refuses connections and cannot be
        // taken by anyone else meanwhile.
        const SOCKET target = wsock::socket(AF_INET, SOCK_STREAM, 0);
        const wsock::sockaddr_in any = Loopback(0);
        QCOMPARE(wsock::bind(target, Addr(any), sizeof any), 0);
        if (listening)
            QCOMPARE(wsock::listen(target, 4), 0);
        // LocalPort reads back the port the system picked for the bind to port 0.
        const wsock::sockaddr_in to = Loopback(LocalPort(target));

        const SOCKET client = wsock::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(wsock::WSAAsyncSelect(client, rec.wnd, kSocketMsg,
                                       wsock::FD_CONNECT | wsock::FD_READ | wsock::FD_WRITE | wsock::FD_CLOSE),
                 0);
        const int rc = wsock::connect(client, Addr(to), sizeof to);
        QVERIFY(rc == 0 || wsock::WSAGetLastError() == wsock::WSAEWOULDBLOCK);
        QVERIFY(rec.WaitFor(client, wsock::FD_CONNECT));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(client, wsock::FD_CONNECT), 1);
        // IndexOf locates the FD_CONNECT in the log so its error can be checked against the row.
        QCOMPARE(rec.messages[rec.IndexOf(client, wsock::FD_CONNECT)].Error(), error);
        // Writable after a successful connect, once; nothing after a failed one.
        QCOMPARE(rec.Count(client, wsock::FD_WRITE), error == 0 ? 1 : 0);
        QCOMPARE(rec.Count(client, wsock::FD_CLOSE), 0);
        if (error == 0)
            QVERIFY(rec.IndexOf(client, wsock::FD_CONNECT) < rec.IndexOf(client, wsock::FD_WRITE));
        wsock::closesocket(client);
        wsock::closesocket(target);
    }

    void closeFollowsTheAnnouncedData_data()
    {
        QTest::addColumn<bool>("closeAfterAnnouncement");
        QTest::newRow("data and close together") << false;
        QTest::newRow("close while the data waits unread") << true;
    }
    // In the first row the peer closes right after sending, possibly before FD_READ is handled; in
    // the second, FD_READ is seen and settled first. Either way the log must hold exactly one
    // FD_READ before exactly one FD_CLOSE with error 0: unread data neither delays the close
    // notice nor earns a second FD_READ.
    void closeFollowsTheAnnouncedData()
    {
        QFETCH(bool, closeAfterAnnouncement);
        Recorder rec;
        const Connection c = Connect(rec, wsock::FD_READ | wsock::FD_CLOSE);
        QVERIFY(c.accepted != wsock::INVALID_SOCKET);
        QVERIFY(c.peer->Send("last words"));
        if (closeAfterAnnouncement) {
            QVERIFY(rec.WaitFor(c.accepted, wsock::FD_READ));
            QVERIFY(Settle());
        }
        c.peer->Close();
        // Reported without a single recv: a caller that never reads still learns of the close.
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_CLOSE));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_READ), 1);
        QCOMPARE(rec.Count(c.accepted, wsock::FD_CLOSE), 1);
        QCOMPARE(rec.messages[rec.IndexOf(c.accepted, wsock::FD_CLOSE)].Error(), 0);
        QVERIFY(rec.IndexOf(c.accepted, wsock::FD_READ) < rec.IndexOf(c.accepted, wsock::FD_CLOSE));

        // The data is still there to read, and nothing more is posted for it.
        char buf[64];
        // All 10 bytes of "last words" remain readable; the next recv returns 0 for the orderly
        // end, and that must not post another FD_CLOSE.
        QCOMPARE(wsock::recv(c.accepted, buf, sizeof buf, 0), 10);
        QCOMPARE(wsock::recv(c.accepted, buf, sizeof buf, 0), 0);
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_CLOSE), 1);
        Close(c);
    }

    // The first FD_WRITE is awaited before the reset, so it is already in the log when the reset
    // is reported. An abortive close yields one FD_CLOSE carrying WSAECONNRESET and no FD_READ,
    // although FD_READ is in the mask.
    void resetIsReportedAsConnectionReset()
    {
        Recorder rec;
        const Connection c = Connect(rec, wsock::FD_READ | wsock::FD_WRITE | wsock::FD_CLOSE);
        QVERIFY(c.accepted != wsock::INVALID_SOCKET);
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_WRITE));
        c.peer->Reset();
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_CLOSE));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(c.accepted, wsock::FD_CLOSE), 1);
        QCOMPARE(rec.messages[rec.IndexOf(c.accepted, wsock::FD_CLOSE)].Error(), wsock::WSAECONNRESET);
        QCOMPARE(rec.Count(c.accepted, wsock::FD_READ), 0);
        // The reset is also what the next receive reports.
        char buf[8];
        QCOMPARE(wsock::recv(c.accepted, buf, sizeof buf, 0), -1);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAECONNRESET);
        Close(c);
    }

    // The accepted socket takes over the listener's window, message and events, FD_READ included,
    // and is non-blocking, so its first FD_READ reaches listenerWindow as kSocketMsg. A new
    // WSAAsyncSelect then sends later events to ownWindow as kSocketMsg + 1, and listenerWindow
    // must keep exactly its one FD_READ for this socket.
    void acceptedSocketInheritsTheRegistration()
    {
        Recorder listenerWindow, ownWindow;
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        QCOMPARE(wsock::WSAAsyncSelect(listener, listenerWindow.wnd, kSocketMsg,
                                       wsock::FD_ACCEPT | wsock::FD_READ | wsock::FD_CLOSE),
                 0);
        LoopbackPeer peer;
        peer.Connect(port);
        QVERIFY(listenerWindow.WaitFor(listener, wsock::FD_ACCEPT));
        const SOCKET accepted = wsock::accept(listener, nullptr, nullptr);
        QVERIFY(accepted != wsock::INVALID_SOCKET);
        // Non-blocking like its listener: nothing to read fails at once.
        char buf[8];
        QCOMPARE(wsock::recv(accepted, buf, sizeof buf, 0), -1);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEWOULDBLOCK);

        QVERIFY(peer.Send("x"));
        QVERIFY(listenerWindow.WaitFor(accepted, wsock::FD_READ));
        QCOMPARE(listenerWindow.messages.back().msg, kSocketMsg);

        // Registered again: from now on only the new registration counts.
        QCOMPARE(wsock::WSAAsyncSelect(accepted, ownWindow.wnd, kSocketMsg + 1, wsock::FD_READ | wsock::FD_CLOSE), 0);
        // Reading "x" first empties the socket, so the next Send is new data that has to be
        // announced under the new registration.
        QCOMPARE(wsock::recv(accepted, buf, sizeof buf, 0), 1);
        QVERIFY(peer.Send("y"));
        QVERIFY(ownWindow.WaitFor(accepted, wsock::FD_READ));
        QCOMPARE(ownWindow.messages.back().msg, kSocketMsg + 1);
        QVERIFY(Settle());
        QCOMPARE(listenerWindow.Count(accepted, wsock::FD_READ), 1);
        wsock::closesocket(accepted);
        wsock::closesocket(listener);
    }

    // The accepted socket carries the listener's FD_ACCEPT and FD_CLOSE, so the reset is reported
    // through that inherited registration. Registering it again with FD_READ, FD_WRITE and
    // FD_CLOSE must neither repeat the FD_CLOSE nor post FD_READ for the dead connection.
    void closeIsReportedOnceAcrossRegistrations()
    {
        Recorder rec;
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        QCOMPARE(wsock::WSAAsyncSelect(listener, rec.wnd, kSocketMsg, wsock::FD_ACCEPT | wsock::FD_CLOSE), 0);
        LoopbackPeer peer;
        peer.Connect(port);
        QVERIFY(rec.WaitFor(listener, wsock::FD_ACCEPT));
        const SOCKET accepted = wsock::accept(listener, nullptr, nullptr);
        QVERIFY(accepted != wsock::INVALID_SOCKET);
        // The peer resets while the connection still has the listener's registration.
        peer.Reset();
        QVERIFY(rec.WaitFor(accepted, wsock::FD_CLOSE));
        QCOMPARE(rec.messages[rec.IndexOf(accepted, wsock::FD_CLOSE)].Error(), wsock::WSAECONNRESET);

        // Registering it for itself afterwards does not report the same reset again.
        QCOMPARE(
            wsock::WSAAsyncSelect(accepted, rec.wnd, kSocketMsg, wsock::FD_READ | wsock::FD_WRITE | wsock::FD_CLOSE),
            0);
        QVERIFY(Settle());
        QVERIFY(Settle());
        QCOMPARE(rec.Count(accepted, wsock::FD_CLOSE), 1);
        QCOMPARE(rec.Count(accepted, wsock::FD_READ), 0);
        wsock::closesocket(accepted);
        wsock::closesocket(listener);
    }

    // Counts the messages logged for the handle, closes it, then has the peer send data and close;
    // the count must not change, so closesocket ends all notifications. Afterwards the handle is
    // unknown: recv and a second closesocket both fail with WSAENOTSOCK.
    void closedHandleGetsNothingMore()
    {
        Recorder rec;
        const Connection c = Connect(rec, wsock::FD_READ | wsock::FD_WRITE | wsock::FD_CLOSE);
        QVERIFY(c.accepted != wsock::INVALID_SOCKET);
        QVERIFY(c.peer->Send("a"));
        QVERIFY(rec.WaitFor(c.accepted, wsock::FD_READ));
        QVERIFY(Settle());
        const int before = rec.CountFor(c.accepted);
        QCOMPARE(wsock::closesocket(c.accepted), 0);

        // The descriptor really is closed: the peer sees the end (a reset,
        // as the data was never read) rather than waiting.
        char end;
        // errno is cleared so a value left by an earlier call cannot decide the EAGAIN check; a
        // recv that returns 0 leaves it at 0, which also passes.
        errno = 0;
        QVERIFY(::recv(c.peer->Fd(), &end, 1, 0) <= 0);
        QVERIFY(errno != EAGAIN);

        // Everything that would have caused a notification happens now.
        c.peer->Send("more");
        c.peer->Close();
        QVERIFY(Settle());
        QVERIFY(Settle());
        QCOMPARE(rec.CountFor(c.accepted), before);
        // The handle is gone for good.
        char buf[8];
        QCOMPARE(wsock::recv(c.accepted, buf, sizeof buf, 0), -1);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);
        QCOMPARE(wsock::closesocket(c.accepted), -1);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);
        wsock::closesocket(c.listener);
    }

    // Two datagrams sent before any read give one FD_READ. Reading the 3-byte one while the 4-byte
    // one waits brings a second, and reading that empties the queue, so nothing more comes until
    // "three" arrives. Each recvfrom returns one whole datagram; the first also reports the
    // sender, whose port ntohs converts from network order for comparison with LocalPort.
    void datagramReportsEachArrival()
    {
        Recorder rec;
        const SOCKET s = wsock::socket(AF_INET, SOCK_DGRAM, 0);
        const wsock::sockaddr_in any = Loopback(0);
        QCOMPARE(wsock::bind(s, Addr(any), sizeof any), 0);
        QCOMPARE(wsock::WSAAsyncSelect(s, rec.wnd, kSocketMsg, wsock::FD_READ), 0);
        const SOCKET sender = wsock::socket(AF_INET, SOCK_DGRAM, 0);
        const wsock::sockaddr_in to = Loopback(LocalPort(s));
        QCOMPARE(wsock::sendto(sender, "one", 3, 0, Addr(to), sizeof to), 3);
        QCOMPARE(wsock::sendto(sender, "two!", 4, 0, Addr(to), sizeof to), 4);
        QVERIFY(rec.WaitFor(s, wsock::FD_READ));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(s, wsock::FD_READ), 1);

        char buf[16];
        wsock::sockaddr_in from{};
        int fromLen = sizeof from;
        QCOMPARE(wsock::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<wsock::sockaddr *>(&from), &fromLen), 3);
        QCOMPARE(fromLen, int(sizeof from));
        QCOMPARE(ntohs(from.sin_port), LocalPort(sender));
        QVERIFY(rec.WaitFor(s, wsock::FD_READ, 2)); // the second datagram
        QCOMPARE(wsock::recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 4);
        QVERIFY(Settle());
        QCOMPARE(rec.Count(s, wsock::FD_READ), 2);

        // A datagram socket is writable at once; connecting it only sets its
        // default destination, so there is no FD_CONNECT.
        QCOMPARE(wsock::WSAAsyncSelect(sender, rec.wnd, kSocketMsg, wsock::FD_CONNECT | wsock::FD_WRITE), 0);
        QCOMPARE(wsock::connect(sender, Addr(to), sizeof to), 0);
        QVERIFY(rec.WaitFor(sender, wsock::FD_WRITE));
        QCOMPARE(wsock::send(sender, "three", 5, 0), 5);
        // The third FD_READ on s shows that the send to the connected default destination arrived.
        QVERIFY(rec.WaitFor(s, wsock::FD_READ, 3));
        QVERIFY(Settle());
        QCOMPARE(rec.Count(sender, wsock::FD_WRITE), 1);
        QCOMPARE(rec.Count(sender, wsock::FD_CONNECT), 0);
        wsock::closesocket(sender);
        wsock::closesocket(s);
    }
};

QTEST_GUILESS_MAIN(tst_WsockSelect)
#include "tst_wsockselect.moc"
