// Socket handles and the socket-level behaviour that differs from plain
// descriptors: own never-reused numbers, the remembered peer address, no
// inheritance by child processes, address reuse, error codes and start-up.

#include <csignal>
#include <cstring>
#include <set>
#include <string>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTest>

#include "platform/wsock/Winsock.h"
#include "WsockTestSupport.h"

// Passed to posix_spawn below so that the child starts with this process's environment.
extern char **environ;

using namespace wsocktest;
using wsock::SOCKET;

namespace {

// What a descriptor refers to, e.g. "socket:[1234]".
std::string DescriptorTarget(const std::string &link)
{
    // readlink does not end the text with a NUL, so the string is built from the returned length
    // n. A failed read (-1) or an empty link gives an empty string rather than garbage.
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// Reads every link under /proc/<pid>/fd and returns their targets as a set, so two descriptors on
// the same socket count once. A link that cannot be read adds an empty string.
std::set<std::string> OpenDescriptors(pid_t pid)
{
    std::set<std::string> out;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    // System is included so that entries whose targets are no plain files, such as socket:[...],
    // are still listed.
    for (const QString &entry : QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries))
        out.insert(DescriptorTarget((dir + QLatin1Char('/') + entry).toStdString()));
    return out;
}

} // namespace

class tst_WsockHandles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Starts the layer once for the whole class. startupGovernsEveryCall expects the start-up
    // count to be exactly 1 on entry, and cleanupTestCase's single WSACleanup balances this call.
    void initTestCase()
    {
        wsock::WSADATA data;
        QCOMPARE(wsock::WSAStartup(0x0101, &data), 0);
    }
    void cleanupTestCase() { wsock::WSACleanup(); }

    // Closing a socket and opening another gives the same kernel descriptor but a different SOCKET
    // value. A stale handle therefore cannot reach the new socket.
    void handlesAreNeverReused()
    {
        const SOCKET a = wsock::socket(AF_INET, SOCK_STREAM, 0);
        const int fd = wsock::DescriptorForTesting(a);
        QVERIFY(fd >= 0);
        QCOMPARE(wsock::closesocket(a), 0);
        const SOCKET b = wsock::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(wsock::DescriptorForTesting(b), fd); // the system hands the number out again
        QVERIFY(b != a);                              // the layer does not
        QVERIFY(b != wsock::INVALID_SOCKET);
        wsock::closesocket(b);
    }

    // The first notification for old closes it and opens fresh, which takes over old's descriptor.
    // Any notification still queued must name old, and fresh must get none.
    void queuedNotificationNeverReachesANewSocket()
    {
        Recorder rec;
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        LoopbackPeer peer;
        peer.Connect(port);
        QVERIFY(peer.Send("data"));
        const SOCKET old = wsock::accept(listener, nullptr, nullptr);
        QVERIFY(old != wsock::INVALID_SOCKET);
        const int oldFd = wsock::DescriptorForTesting(old);

        // Registering reports "writable" and "data waiting" from one poll, so
        // the second is still queued when the first is handled.
        SOCKET fresh = wsock::INVALID_SOCKET;
        // Stays -1 until the handler runs. It then holds how many messages had arrived at the
        // close, so that every later message was queued before the close.
        int messagesAtClose = -1;
        rec.onMessage = [&](const Message &) {
            // Only the first notification closes and reopens. Later ones return early so that
            // fresh is not replaced and leaked.
            if (fresh != wsock::INVALID_SOCKET)
                return;
            messagesAtClose = int(rec.messages.size());
            wsock::closesocket(old);
            fresh = wsock::socket(AF_INET, SOCK_STREAM, 0);
        };
        QCOMPARE(wsock::WSAAsyncSelect(old, rec.wnd, kSocketMsg, wsock::FD_READ | wsock::FD_WRITE), 0);
        QVERIFY(QTest::qWaitFor([&] { return fresh != wsock::INVALID_SOCKET; }, kWaitMs));
        QVERIFY(Settle());
        QCOMPARE(wsock::DescriptorForTesting(fresh), oldFd); // same descriptor underneath
        QVERIFY2(int(rec.messages.size()) > messagesAtClose, "a notification was still queued at close");
        for (size_t i = size_t(messagesAtClose); i < rec.messages.size(); ++i)
            QCOMPARE(rec.messages[i].wparam, old); // it names the closed socket, never the new one
        QCOMPARE(rec.CountFor(fresh), 0);
        wsock::closesocket(fresh);
        wsock::closesocket(listener);
    }

    // The peer connects and resets before accept runs. accept and getpeername must both still
    // succeed and report the peer's loopback address and port.
    void peerAddressSurvivesAResetBeforeAccept()
    {
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        LoopbackPeer scanner;
        QCOMPARE(scanner.Connect(port), 0);
        // Read before Reset, because the peer's port cannot be learned once its connection is
        // gone.
        const uint16_t scannerPort = scanner.Port();
        scanner.Reset(); // connect and reset at once, as scanners do

        wsock::sockaddr_in fromAccept{};
        int len = sizeof fromAccept;
        const SOCKET s = wsock::accept(listener, reinterpret_cast<wsock::sockaddr *>(&fromAccept), &len);
        QVERIFY(s != wsock::INVALID_SOCKET);
        QCOMPARE(ntohs(fromAccept.sin_port), scannerPort);

        wsock::sockaddr_in peer{};
        int peerLen = sizeof peer;
        QCOMPARE(wsock::getpeername(s, reinterpret_cast<wsock::sockaddr *>(&peer), &peerLen), 0);
        QCOMPARE(peerLen, int(sizeof peer));
        QCOMPARE(peer.sin_family, int16_t(AF_INET));
        QCOMPARE(ntohl(peer.sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));
        QCOMPARE(ntohs(peer.sin_port), scannerPort);
        wsock::closesocket(s);
        wsock::closesocket(listener);
    }

    // Spawns a process while three sockets (listener, client, accepted) are open. None of the
    // socket descriptors behind them may show up among the child's descriptors.
    void childProcessHoldsNoSocket()
    {
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        const SOCKET client = wsock::socket(AF_INET, SOCK_STREAM, 0);
        const wsock::sockaddr_in to = Loopback(port);
        QCOMPARE(wsock::connect(client, Addr(to), sizeof to), 0);
        const SOCKET accepted = wsock::accept(listener, nullptr, nullptr);
        QVERIFY(accepted != wsock::INVALID_SOCKET);

        std::set<std::string> ours;
        for (SOCKET s : {listener, client, accepted}) {
            const std::string target =
                DescriptorTarget("/proc/self/fd/" + std::to_string(wsock::DescriptorForTesting(s)));
            // rfind(..., 0) == 0 is a prefix test. Each handle must be backed by a socket
            // descriptor, or the comparison with the child's set would prove nothing.
            QVERIFY(target.rfind("socket:", 0) == 0);
            ours.insert(target);
        }

        pid_t pid = 0;
        char sleepPath[] = "/bin/sleep", seconds[] = "30";
        char *argv[] = {sleepPath, seconds, nullptr};
        QCOMPARE(::posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ), 0);
        const std::set<std::string> theirs = OpenDescriptors(pid); // the spawn returns after exec
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Without this guard, a failed read of the child's /proc entries would give an empty set,
        // and the loop below would pass by default.
        QVERIFY(!theirs.empty()); // at least the standard streams were seen
        for (const std::string &s : ours)
            QVERIFY2(!theirs.count(s), s.c_str());
        for (SOCKET s : {accepted, client, listener})
            wsock::closesocket(s);
    }

    // After our side closes first, the same port must accept a new bind and listen at once. A
    // second live listener on it must still fail with WSAEADDRINUSE.
    void closedPortListensAgainAtOnce()
    {
        uint16_t port = 0;
        SOCKET listener = Listener(&port);
        {
            LoopbackPeer peer;
            peer.Connect(port);
            const SOCKET accepted = wsock::accept(listener, nullptr, nullptr);
            QVERIFY(accepted != wsock::INVALID_SOCKET);
            wsock::closesocket(accepted); // we close first: the port's connection lingers in TIME_WAIT
            char end;
            // recv returning 0 shows that the peer has seen our close, so the close on our side
            // has finished before the listener is closed.
            QCOMPARE(::recv(peer.Fd(), &end, 1, 0), ssize_t(0));
        }
        wsock::closesocket(listener);

        const wsock::sockaddr_in again = Loopback(port);
        listener = wsock::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(wsock::bind(listener, Addr(again), sizeof again), 0);
        QCOMPARE(wsock::listen(listener, 4), 0);

        // A second live listener on the same port still fails.
        const SOCKET second = wsock::socket(AF_INET, SOCK_STREAM, 0);
        // The conflict may be reported by bind or by listen. Because of the ||, listen runs only
        // if bind succeeded, and either failure counts, as long as the error code is
        // WSAEADDRINUSE.
        const bool failed = wsock::bind(second, Addr(again), sizeof again) != 0 || wsock::listen(second, 4) != 0;
        QVERIFY(failed);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEADDRINUSE);
        wsock::closesocket(second);
        wsock::closesocket(listener);
    }

    // The peer resets the connection, then sends go on until one fails. The process must survive,
    // and the failure must read as WSAECONNRESET.
    void sendToAClosedPeerFailsWithoutSignal()
    {
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        auto peer = std::make_unique<LoopbackPeer>();
        peer->Connect(port);
        const SOCKET s = wsock::accept(listener, nullptr, nullptr);
        peer->Reset();
        // Without protection the second send would raise SIGPIPE and end the process.
        int rc = 0;
        // rc >= 0 keeps the loop going. For example, the first send may still return 1 before the
        // reset is seen, and a later one returns -1. At most 100 tries are made.
        for (int i = 0; i < 100 && rc >= 0; ++i)
            rc = wsock::send(s, "x", 1, 0);
        QCOMPARE(rc, -1);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAECONNRESET);
        wsock::closesocket(s);
        wsock::closesocket(listener);
    }

    // Each row names a case chosen by string in failuresGiveWinsockCodes. A code of 0 means the
    // call must succeed instead of fail.
    void failuresGiveWinsockCodes_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("code");
        QTest::newRow("unknown handle") << "recv on unknown" << wsock::WSAENOTSOCK;
        QTest::newRow("refused") << "connect refused" << wsock::WSAECONNREFUSED;
        QTest::newRow("address in use") << "bind in use" << wsock::WSAEADDRINUSE;
        QTest::newRow("not connected") << "send unconnected" << wsock::WSAENOTCONN;
        QTest::newRow("foreign address") << "bind foreign" << wsock::WSAEADDRNOTAVAIL;
        QTest::newRow("family") << "socket family" << wsock::WSAEAFNOSUPPORT;
        QTest::newRow("short address") << "bind short" << wsock::WSAEFAULT;
        QTest::newRow("blocking read") << "fionread" << 0;
    }
    void failuresGiveWinsockCodes()
    {
        QFETCH(QString, call);
        QFETCH(int, code);
        uint16_t port = 0;
        const SOCKET listener = Listener(&port);
        const SOCKET s = wsock::socket(AF_INET, SOCK_STREAM, 0);
        // A bound, non-listening port refuses connections.
        const SOCKET closedPort = wsock::socket(AF_INET, SOCK_STREAM, 0);
        const wsock::sockaddr_in any = Loopback(0);
        wsock::bind(closedPort, Addr(any), sizeof any);
        int rc = 0;
        if (call == "recv on unknown") {
            char buf[4];
            // A handle value not returned by any socket call here, so the layer must treat it as
            // unknown.
            rc = wsock::recv(987654321, buf, sizeof buf, 0);
        } else if (call == "connect refused") {
            const wsock::sockaddr_in to = Loopback(LocalPort(closedPort));
            rc = wsock::connect(s, Addr(to), sizeof to);
        } else if (call == "bind in use") {
            const wsock::sockaddr_in to = Loopback(port);
            rc = wsock::bind(s, Addr(to), sizeof to);
        } else if (call == "send unconnected") {
            rc = wsock::send(s, "x", 1, 0);
        } else if (call == "bind foreign") {
            wsock::sockaddr_in to = Loopback(0);
            to.sin_addr.s_addr = htonl(0xC0000201); // 192.0.2.1, not ours
            rc = wsock::bind(s, Addr(to), sizeof to);
        } else if (call == "socket family") {
            // The cast lets the INVALID_SOCKET result be compared with -1 below like the other
            // calls.
            rc = int(wsock::socket(10, SOCK_STREAM, 0));
        } else if (call == "bind short") {
            const wsock::sockaddr_in to = Loopback(0);
            // The length 8 is shorter than a sockaddr_in, and the bind must fail with WSAEFAULT.
            rc = wsock::bind(s, Addr(to), 8);
        } else if (call == "fionread") {
            wsock::u_long waiting = 99;
            // waiting starts at 99, so a call that leaves it unchanged is caught. A fresh
            // unconnected socket has nothing waiting and must report 0.
            rc = wsock::ioctlsocket(s, 0x4004667F, &waiting);
            QCOMPARE(waiting, wsock::u_long(0));
        }
        if (code == 0) {
            QCOMPARE(rc, 0);
        } else {
            QCOMPARE(rc, -1);
            QCOMPARE(wsock::WSAGetLastError(), code);
        }
        for (SOCKET h : {closedPort, s, listener})
            wsock::closesocket(h);
    }

    void startupGovernsEveryCall()
    {
        // This 1 comes from initTestCase.
        QCOMPARE(wsock::StartupCountForTesting(), 1);
        const SOCKET open = wsock::socket(AF_INET, SOCK_STREAM, 0);
        const int fd = wsock::DescriptorForTesting(open);
        wsock::WSADATA data{};
        QCOMPARE(wsock::WSAStartup(0x0101, &data), 0); // nested
        QCOMPARE(data.wVersion, uint16_t(0x0101));
        QCOMPARE(data.iMaxUdpDg, uint16_t(65467));
        QVERIFY(data.iMaxSockets > 0);
        QVERIFY(std::strlen(data.szDescription) > 0);
        QVERIFY(std::strlen(data.szSystemStatus) > 0);
        QCOMPARE(wsock::WSAIsBlocking(), 0);
        // This request is refused with WSAVERNOTSUPPORTED and does not raise the count. The two
        // clean-ups below, after the one nested start-up, bring it to zero and close the socket.
        QCOMPARE(wsock::WSAStartup(0x0001, &data), wsock::WSAVERNOTSUPPORTED);

        QCOMPARE(wsock::WSACleanup(), 0);
        // One clean-up after the nested start-up leaves the count at 1, so the socket keeps its
        // descriptor.
        QCOMPARE(wsock::DescriptorForTesting(open), fd); // still started once
        QCOMPARE(wsock::WSACleanup(), 0);
        // The last clean-up closed the socket; every call now wants a start-up.
        QCOMPARE(wsock::DescriptorForTesting(open), -1);
        QCOMPARE(wsock::socket(AF_INET, SOCK_STREAM, 0), wsock::INVALID_SOCKET);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSANOTINITIALISED);
        char buf[1024];
        QCOMPARE(wsock::WSAAsyncGetHostByName(1, kLookupMsg, "localhost", buf, sizeof buf), wsock::HANDLE(0));
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSANOTINITIALISED);
        // A clean-up with nothing started fails rather than driving the count below zero.
        QCOMPARE(wsock::WSACleanup(), -1);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSANOTINITIALISED);

        // Started again so that cleanupTestCase's single clean-up still balances a start-up.
        QCOMPARE(wsock::WSAStartup(0x0101, &data), 0);
        const SOCKET again = wsock::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(again != wsock::INVALID_SOCKET);
        // A handle issued after a full clean-up still differs from the closed one.
        QVERIFY(again != open);
        wsock::closesocket(again);
    }

    // 0xFFFFFFFF is both the all-ones address and the failure result of inet_addr, so a name, an
    // empty string and a bad octet all give the same number as 255.255.255.255.
    void addressTextConversions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("address"); // host order
        QTest::newRow("loopback") << "127.0.0.1" << 0x7F000001u;
        QTest::newRow("all bits") << "255.255.255.255" << 0xFFFFFFFFu;
        QTest::newRow("name") << "localhost" << 0xFFFFFFFFu;
        QTest::newRow("empty") << "" << 0xFFFFFFFFu;
        QTest::newRow("octet too big") << "1.2.3.256" << 0xFFFFFFFFu;
        QTest::newRow("zero") << "0.0.0.0" << 0u;
    }
    void addressTextConversions()
    {
        QFETCH(QString, text);
        QFETCH(uint, address);
        const wsock::u_long net = wsock::inet_addr(text.toLatin1().constData());
        QCOMPARE(wsock::ntohl(net), address);
        // Rows expecting 0xFFFFFFFF skip the round trip, since a failure result has no text to
        // compare against.
        if (address != 0xFFFFFFFFu)
            QCOMPARE(QString::fromLatin1(wsock::inet_ntoa(wsock::in_addr{net})), text);
        // The layer's byte-order helpers must agree with the system's and undo each other.
        QCOMPARE(wsock::htons(0x1234), uint16_t(htons(0x1234)));
        QCOMPARE(wsock::ntohs(wsock::htons(0x1234)), uint16_t(0x1234));
    }
};

QTEST_GUILESS_MAIN(tst_WsockHandles)
#include "tst_wsockhandles.moc"
