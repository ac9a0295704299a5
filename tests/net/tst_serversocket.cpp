/*
 * Drives TBasicServerSocket through real loopback connections and checks the order of the reports
 * it gives through its handlers. A fixture Recorder logs info codes, accepts, rejects, reads,
 * disconnects and exceptions for each socket, and LoopbackPeer objects act as clients, some from
 * worker threads to produce floods. Several tests compare SocketInodes before and after to prove
 * that no descriptor outlives the server, and compare LookupsSoFar to prove that no name look-up
 * was made. Tests that replace OnAccept or OnReject push their own reports into the Recorder, so
 * About still sees the full sequence for each connection.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QtTest>

#include "net/EBufferedSocketException.h"
#include "net/TBasicServerSocket.h"
#include "net/TBufferedSocketBase.h"
#include "net/TLineSocket.h"
#include "net/TStreamSocket.h"
#include "platform/wsock/Winsock.h"
#include "tst_serversocket_fixture.h"

using namespace fixture;

namespace {

// ReceiveNow reports through its flag whether the peer found the connection closed; any data it
// returns is discarded here.
bool PeerSeesClose(LoopbackPeer &peer)
{
    bool closed = false;
    peer.ReceiveNow(&closed);
    return closed;
}

// Resolver calls and cache hits are added, so any look-up, even one answered from the cache, moves
// the total.
int LookupsSoFar()
{
    const wsock::LookupCounters c = wsock::LookupCountersForTesting();
    return c.resolverCalls + c.cacheHits;
}

} // namespace

class tst_ServerSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void listenReportsListeningAndBoundPort();
    void acceptReportsInfoThenAcceptForSameObject();
    void connectionLimitRefuses_data();
    void connectionLimitRefuses();
    void refusedConnectionCountsUntilFreed();
    void emptyRestrictionList_data();
    void emptyRestrictionList();
    void matchRestrictedHost_data();
    void matchRestrictedHost();
    void restrictionDecidesAcceptance_data();
    void restrictionDecidesAcceptance();
    void nextComponent_data();
    void nextComponent();
    void notificationForUnknownHandle();
    void closeNotificationForClosedConnectionDoesNothing();
    void peerCloseEndsAsDisconnectAndFrees();
    void peerResetEndsAsDisconnect();
    void destroyingServerClosesEverythingSilently();
    void listenFailureKeepsErrorCode();
    void flood();
    void lookupInAcceptHandlerLosesNoEvent();
    void peerCloseReportedWhateverTheHandler_data();
    void peerCloseReportedWhateverTheHandler();
    void heldEventsOfFreedConnectionAreDropped();
    void acceptHandlersNeverNest();
    void pendingConnectionsTakenOnOneNotification_data();
    void pendingConnectionsTakenOnOneNotification();
    void batchOfGonePeersRefusesNone();
};

void tst_ServerSocket::defaults()
{
    TBasicServerSocket server;
    QCOMPARE(server.MaxConnections, 16);
    QCOMPARE(server.ClientOptions, TAsyncOptions(csoRead | csoWrite));
    QCOMPARE(server.QueueLength, 5);
    QVERIFY(server.RestrictedHosts.empty());
    QCOMPARE(server.Restriction, hrDeny);
    QCOMPARE(server.AllowOnlyIfReverseDNS, false);
    QCOMPARE(server.Connections().Count(), 0);
    QCOMPARE(server.Protocol(), std::string("tcp"));
    QCOMPARE(server.Address(), std::string());
    QCOMPARE(server.Port(), std::string());
    QVERIFY(!server.OnAccept && !server.OnReject);
}

void tst_ServerSocket::listenReportsListeningAndBoundPort()
{
    TBasicServerSocket server;
    Recorder rec(server);
    const uint16_t port = ListenOnLoopback(server);
    QVERIFY(port != 0);
    QCOMPARE(server.Port(), std::to_string(port));
    // The listening socket created here is a TLineSocket.
    QVERIFY(dynamic_cast<TLineSocket *>(server.Socket()));
    QVERIFY(server.Socket()->IsState(TSocketState::Listening));
    // Listening is the only report made while starting to listen.
    QCOMPARE(rec.Reports.size(), size_t(1));
    QCOMPARE(rec.Reports[0].Code, int(TSockInfo::Listening));
    QCOMPARE(rec.Reports[0].Socket, server.Socket());
}

void tst_ServerSocket::acceptReportsInfoThenAcceptForSameObject()
{
    TBasicServerSocket server;
    Recorder rec(server);
    std::string remote;
    server.OnAccept = [&](QObject *sender, TSocketBase *s) {
        QCOMPARE(sender, &server);
        rec.Reports.push_back({Report::Accept, -1, s});
        remote = s->RemoteAddress();
        QVERIFY(s->Connected());
        // By the time OnAccept runs, the connection is already connected and is the first entry in
        // Connections.
        QCOMPARE(server.Connections().IndexOf(s), 0);
    };
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ListenOnLoopback(server)), 0);
    QTRY_VERIFY(rec.LastAccepted());

    TSocketBase *c = rec.LastAccepted();
    QVERIFY(dynamic_cast<TLineSocket *>(c));
    const std::vector<Report> about = rec.About(c);
    // The Accepting info comes before the Accept report for the same object; later reports may
    // follow.
    QVERIFY(about.size() >= 2);
    QCOMPARE(about[0].What, Report::Info);
    QCOMPARE(about[0].Code, int(TSockInfo::Accepting));
    QCOMPARE(about[1].What, Report::Accept);
    QCOMPARE(remote, std::string("127.0.0.1"));
    QCOMPARE(rec.Count(Report::Reject), 0);
    QVERIFY(rec.Exceptions.empty());
    // The server never closes what it accepted.
    QVERIFY(!PeerSeesClose(peer));
}

void tst_ServerSocket::connectionLimitRefuses_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("peers");
    QTest::newRow("16 of 17") << 16 << 17;
    QTest::newRow("0 refuses all") << 0 << 3;
}

void tst_ServerSocket::connectionLimitRefuses()
{
    QFETCH(int, limit);
    QFETCH(int, peers);
    TBasicServerSocket server;
    server.MaxConnections = limit;
    Recorder rec(server);
    const uint16_t port = ListenOnLoopback(server);

    std::vector<std::unique_ptr<LoopbackPeer>> accepted;
    // Peers are accepted one at a time, each one waited for, so the count is exact at every step;
    // for the "0 refuses all" row this loop never runs.
    for (int i = 0; i < limit; ++i) {
        accepted.push_back(std::make_unique<LoopbackPeer>());
        QCOMPARE(accepted.back()->Connect(port), 0);
        QTRY_COMPARE(rec.Count(Report::Accept), i + 1);
    }
    // With the limit reached, a refusal must not cost a reverse look-up.
    server.AllowOnlyIfReverseDNS = true;
    // Taken after the limit is reached, so any reverse look-up for the refused peers would raise
    // it.
    const int lookups = LookupsSoFar();
    std::vector<std::unique_ptr<LoopbackPeer>> refused;
    for (int i = limit; i < peers; ++i) {
        refused.push_back(std::make_unique<LoopbackPeer>());
        QCOMPARE(refused.back()->Connect(port), 0);
        // For "16 of 17" only the 17th peer, i = 16, is refused, so the wait is for 16 - 16 + 1 =
        // 1 reject.
        QTRY_COMPARE(rec.Count(Report::Reject), i - limit + 1);
        TSocketBase *c = rec.Reports.back().Socket;
        const std::vector<Report> about = rec.About(c);
        // A refused connection gets Rejecting, then Reject, and Closed last, once the server has
        // closed it.
        QVERIFY(about.size() >= 3);
        QCOMPARE(about[0].Code, int(TSockInfo::Rejecting));
        QCOMPARE(about[1].What, Report::Reject);
        QCOMPARE(about.back().Code, int(TSockInfo::Closed));
        QTRY_VERIFY(PeerSeesClose(*refused.back()));
    }
    QCOMPARE(LookupsSoFar(), lookups);
    QCOMPARE(rec.Count(Report::Accept), limit);
    QCOMPARE(rec.Count(Report::Info, int(TSockInfo::Accepting)), limit);
    // Refused connections leave the list asynchronously, so the count settles to the limit only
    // later.
    QTRY_COMPARE(server.Connections().Count(), limit);
    for (auto &p : accepted)
        QVERIFY(!PeerSeesClose(*p));
    QVERIFY(rec.Exceptions.empty());
}

void tst_ServerSocket::refusedConnectionCountsUntilFreed()
{
    TBasicServerSocket server;
    server.MaxConnections = 1;
    Recorder rec(server);
    int listedAtReject = -1;
    server.OnReject = [&](QObject *, TSocketBase *s) {
        rec.Reports.push_back({Report::Reject, -1, s});
        listedAtReject = server.Connections().Count();
    };
    const uint16_t port = ListenOnLoopback(server);
    LoopbackPeer first, second;
    QCOMPARE(first.Connect(port), 0);
    QTRY_COMPARE(rec.Count(Report::Accept), 1);
    QCOMPARE(second.Connect(port), 0);
    QTRY_COMPARE(rec.Count(Report::Reject), 1);
    // When OnReject runs, the list holds both the accepted and the refused connection, so a
    // refused one still counts against the limit until it is freed.
    QCOMPARE(listedAtReject, 2);
    // Freed on its closed-socket message, not inside Close.
    QTRY_COMPARE(server.Connections().Count(), 1);
    QCOMPARE(server.Connections()[0], rec.LastAccepted());
}

void tst_ServerSocket::emptyRestrictionList_data()
{
    QTest::addColumn<int>("restriction");
    QTest::addColumn<bool>("accepted");
    // With an empty list, hrDeny denies no one and so accepts every peer, while hrAccept accepts
    // only listed hosts and so refuses every peer.
    QTest::newRow("deny accepts all") << int(hrDeny) << true;
    QTest::newRow("accept refuses all") << int(hrAccept) << false;
}

void tst_ServerSocket::emptyRestrictionList()
{
    QFETCH(int, restriction);
    QFETCH(bool, accepted);
    TBasicServerSocket server;
    server.Restriction = THostRestriction(restriction);
    Recorder rec(server);
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ListenOnLoopback(server)), 0);
    QTRY_COMPARE(rec.Count(Report::Accept) + rec.Count(Report::Reject), 1);
    QCOMPARE(rec.Count(Report::Accept), accepted ? 1 : 0);
}

void tst_ServerSocket::matchRestrictedHost_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("match");
    // Entries and addresses are compared component by component between dots: "*" matches any
    // single component, and an entry with fewer components matches as a prefix.
    QTest::newRow("wildcard component") << QStringList{"10.*"} << "10.1.2.3" << true;
    QTest::newRow("wildcard other first") << QStringList{"10.*"} << "11.1.2.3" << false;
    // Components are compared whole, so "1" does not match "12".
    QTest::newRow("no partial component") << QStringList{"10.0.0.1"} << "10.0.0.12" << false;
    QTest::newRow("prefix") << QStringList{"192.168"} << "192.168.7.9" << true;
    QTest::newRow("prefix differs") << QStringList{"192.168"} << "192.169.7.9" << false;
    QTest::newRow("exact") << QStringList{"10.0.0.1"} << "10.0.0.1" << true;
    QTest::newRow("inner wildcard") << QStringList{"10.*.3.4"} << "10.200.3.4" << true;
    QTest::newRow("inner wildcard mismatch") << QStringList{"10.*.3.4"} << "10.200.3.5" << false;
    QTest::newRow("runs of dots") << QStringList{"10..0...1"} << "10.0.1.7" << true;
    QTest::newRow("second entry") << QStringList{"11.*", "10.0"} << "10.0.9.9" << true;
    QTest::newRow("none") << QStringList{"11.*", "12.0"} << "10.0.9.9" << false;
    QTest::newRow("empty list") << QStringList{} << "10.0.9.9" << false;
}

void tst_ServerSocket::matchRestrictedHost()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, address);
    QFETCH(bool, match);
    TBasicServerSocket server;
    for (const QString &e : entries)
        server.RestrictedHosts.push_back(e.toStdString());
    const int lookups = LookupsSoFar();
    QCOMPARE(server.MatchRestrictedHost(address.toStdString()), match);
    QCOMPARE(LookupsSoFar(), lookups); // numeric entries never look anything up
}

void tst_ServerSocket::restrictionDecidesAcceptance_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("restriction");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("deny matching") << "127.*" << int(hrDeny) << false;
    QTest::newRow("deny other") << "10.*" << int(hrDeny) << true;
    QTest::newRow("accept matching") << "127.0.0.1" << int(hrAccept) << true;
    QTest::newRow("accept other") << "10.0.0.1" << int(hrAccept) << false;
}

void tst_ServerSocket::restrictionDecidesAcceptance()
{
    QFETCH(QString, entry);
    QFETCH(int, restriction);
    QFETCH(bool, accepted);
    TBasicServerSocket server;
    server.RestrictedHosts = {entry.toStdString()};
    server.Restriction = THostRestriction(restriction);
    Recorder rec(server);
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ListenOnLoopback(server)), 0);
    QTRY_COMPARE(rec.Count(Report::Accept) + rec.Count(Report::Reject), 1);
    QCOMPARE(rec.Count(Report::Accept), accepted ? 1 : 0);
    // Exactly one of the two info codes is given, matching the decision.
    QCOMPARE(rec.Count(Report::Info, int(accepted ? TSockInfo::Accepting : TSockInfo::Rejecting)), 1);
    if (!accepted)
        QTRY_VERIFY(PeerSeesClose(peer));
}

void tst_ServerSocket::nextComponent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("rest");
    // NextComponent returns the text up to the first dot and leaves what follows in its argument.
    QTest::newRow("first of four") << "10.1.2.3"
                                   << "10"
                                   << "1.2.3";
    QTest::newRow("last") << "3"
                          << "3"
                          << "";
    // Leading dots give an empty component. The rest keeps its inner runs of dots but loses the
    // dots at both ends, so "..a...b.." leaves "a...b".
    QTest::newRow("dot runs") << "..a...b.."
                              << ""
                              << "a...b";
    // The whole run of dots after the first component is dropped, leaving "b".
    QTest::newRow("dots after first") << "a...b"
                                      << "a"
                                      << "b";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_ServerSocket::nextComponent()
{
    QFETCH(QString, text);
    QFETCH(QString, component);
    QFETCH(QString, rest);
    std::string t = text.toStdString();
    // The argument is changed in place, so afterwards t holds the rest.
    QCOMPARE(QString::fromStdString(TCustomBasicServerSocket::NextComponent(t)), component);
    QCOMPARE(QString::fromStdString(t), rest);
}

void tst_ServerSocket::notificationForUnknownHandle()
{
    TBasicServerSocket server;
    Recorder rec(server);
    ListenOnLoopback(server);
    // Dropping the Listening report leaves only what the event itself produces.
    rec.Reports.clear();
    // A read event for a handle that belongs to none of this server's sockets.
    server.HandleSocketEvent(TMessage{WM_SOCKETEVENT, 987654, wsock::FD_READ, 0});
    QCOMPARE(rec.Reports.size(), size_t(1));
    QCOMPARE(rec.Reports[0].Code, int(TSockInfo::NoSuchSocket));
    // The report names no socket, since none was found.
    QCOMPARE(rec.Reports[0].Socket, nullptr);
}

void tst_ServerSocket::closeNotificationForClosedConnectionDoesNothing()
{
    TBasicServerSocket server;
    Recorder rec(server);
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ListenOnLoopback(server)), 0);
    QTRY_VERIFY(rec.LastAccepted());
    TSocketBase *c = rec.LastAccepted();
    c->Close(); // closed by the handler's side; still listed until its closed-socket message
    QVERIFY(!c->Connected());
    QCOMPARE(server.Connections().IndexOf(c), 0);
    rec.Reports.clear();
    // A disconnect on a connection that is already closed reports nothing, neither an info code
    // nor a handler call.
    server.DoDisconnect(c);
    QVERIFY(rec.Reports.empty());
    // Its closed-socket message still frees it afterwards.
    QTRY_COMPARE(server.Connections().Count(), 0);
}

void tst_ServerSocket::peerCloseEndsAsDisconnectAndFrees()
{
    TBasicServerSocket server;
    Recorder rec(server);
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ListenOnLoopback(server)), 0);
    QTRY_VERIFY(rec.LastAccepted());
    TSocketBase *c = rec.LastAccepted();
    peer.Close();
    QTRY_COMPARE(rec.Count(Report::Disconnect), 1);
    const std::vector<Report> about = rec.About(c);
    // ... 12 "Disconnected", OnDisconnect, 7 "Closed", in that order.
    QVERIFY(about.size() >= 3);
    QCOMPARE(about[about.size() - 3].Code, int(TSockInfo::Disconnected));
    QCOMPARE(about[about.size() - 2].What, Report::Disconnect);
    QCOMPARE(about.back().Code, int(TSockInfo::Closed));
    QTRY_COMPARE(server.Connections().Count(), 0);
    QVERIFY(rec.Exceptions.empty());
}

void tst_ServerSocket::peerResetEndsAsDisconnect()
{
    TBasicServerSocket server;
    Recorder rec(server);
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ListenOnLoopback(server)), 0);
    QTRY_VERIFY(rec.LastAccepted());
    // Data queued toward the server just before the reset must not turn the reset into an
    // exception.
    QVERIFY(peer.Send("unread bytes"));
    peer.Reset();
    // Closed is awaited first because it is the last report of the connection; once it arrives,
    // the other counts are final.
    QTRY_COMPARE(rec.Count(Report::Info, int(TSockInfo::Closed)), 1);
    QTRY_COMPARE(server.Connections().Count(), 0);
    QCOMPARE(rec.Count(Report::Disconnect), 1);
    QCOMPARE(rec.Count(Report::Info, int(TSockInfo::Disconnected)), 1);
    // On failure the message shows the first recorded exception.
    QVERIFY2(rec.Exceptions.empty(), rec.Exceptions.empty() ? "" : rec.Exceptions[0].c_str());
}

void tst_ServerSocket::destroyingServerClosesEverythingSilently()
{
    // The socket inodes held by the process before the test; comparing them at the end catches any
    // descriptor left open.
    const std::set<std::string> before = SocketInodes();
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    auto server = std::make_unique<TBasicServerSocket>();
    server->MaxConnections = 2;
    Recorder rec(*server);
    const uint16_t port = ListenOnLoopback(*server);
    for (int i = 0; i < 2; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>());
        QCOMPARE(peers.back()->Connect(port), 0);
    }
    QTRY_COMPARE(rec.Count(Report::Accept), 2);
    // Leaves unread data on an accepted connection at the moment the server is destroyed.
    QVERIFY(peers.back()->Send("pending"));
    // A third connection, refused and closed by the server.
    peers.push_back(std::make_unique<LoopbackPeer>());
    QCOMPARE(peers.back()->Connect(port), 0);
    QTRY_COMPARE(rec.Count(Report::Reject), 1);

    rec.Reports.clear();
    // Destroying the server closes every socket it still holds without calling any handler, not
    // even later from the event loop.
    server.reset();
    QVERIFY(rec.Reports.empty());
    QCoreApplication::processEvents();
    QVERIFY(rec.Reports.empty());
    QVERIFY(rec.Exceptions.empty());

    // Each peer, whether accepted or refused, sees its connection closed.
    for (auto &p : peers)
        QTRY_VERIFY(PeerSeesClose(*p));
    // The peers' own sockets are closed before the inode sets are compared.
    peers.clear();
    QCOMPARE(SocketInodes(), before);
}

void tst_ServerSocket::listenFailureKeepsErrorCode()
{
    TBasicServerSocket first;
    const uint16_t port = ListenOnLoopback(first);
    TBasicServerSocket second;
    second.SetAddress("127.0.0.1");
    second.SetPort(std::to_string(port));
    bool raised = false;
    try {
        second.Listen<TLineSocket>();
    } catch (const ESockError &e) {
        raised = true;
        // The same error code appears in the exception text and in LastError below.
        QVERIFY2(std::string(e.what()).find("10048") != std::string::npos, e.what());
    }
    QVERIFY(raised);
    // The socket object that failed is kept with its error and is not listening.
    QVERIFY(second.Socket());
    QCOMPARE(second.Socket()->LastError, 10048);
    QVERIFY(!second.Socket()->IsState(TSocketState::Listening));
}

void tst_ServerSocket::flood()
{
    constexpr int kConnections = 2000;
    constexpr int kBurst = 24; // more than the limit open at once, so some are refused
    const std::set<std::string> before = SocketInodes();
    // Live counts CountedLineSocket instances; it is reset so that the 1 below is the listening
    // socket alone.
    CountedLineSocket::Live = 0;
    std::atomic<int> connectFailures{0};
    int accepted = 0, refused = 0, doubleReports = 0, unlisted = 0;
    {
        TBasicServerSocket server;
        server.QueueLength = 128; // a short backlog would only add SYN retries
        std::set<TSocketBase *> reported;
        // A socket object that gets Accepting or Rejecting twice before its Closed counts as a
        // double report.
        server.OnInfo = [&](QObject *, TSockInfo code, TSocketBase *s) {
            if (code == TSockInfo::Accepting || code == TSockInfo::Rejecting)
                doubleReports += !reported.insert(s).second;
            else if (code == TSockInfo::Closed)
                reported.erase(s); // its address may be reused by a later connection
        };
        server.OnAccept = [&](QObject *, TSocketBase *s) {
            ++accepted;
            // An accepted connection must already be listed and connected when its handler runs,
            // and a refused one must be listed.
            unlisted += server.Connections().IndexOf(s) < 0 || !s->Connected();
        };
        server.OnReject = [&](QObject *, TSocketBase *s) {
            ++refused;
            unlisted += server.Connections().IndexOf(s) < 0;
        };
        const uint16_t port = ListenOnLoopback<CountedLineSocket>(server);
        QCOMPARE(CountedLineSocket::Live.load(), 1);

        std::thread client([&] {
            for (int done = 0; done < kConnections; done += kBurst) {
                // Leaving the loop body destroys the burst's peers and closes them, so at most
                // kBurst client sockets are open at once.
                std::vector<std::unique_ptr<LoopbackPeer>> burst;
                for (int i = 0; i < kBurst && done + i < kConnections; ++i) {
                    burst.push_back(std::make_unique<LoopbackPeer>());
                    connectFailures += burst.back()->Connect(port) != 0;
                }
            }
        });
        // Every connection is either accepted or refused; the long timeout covers all 2000
        // connections.
        QTRY_VERIFY_WITH_TIMEOUT(accepted + refused == kConnections, 120000);
        client.join();
        QTRY_COMPARE(server.Connections().Count(), 0);
        // Once all connections are freed, only the listening socket remains alive and no event is
        // left held.
        QCOMPARE(CountedLineSocket::Live.load(), 1);
        QCOMPARE(TSockCtrl::HeldEventCount(), size_t(0));
    }
    QCOMPARE(connectFailures.load(), 0);
    QCOMPARE(accepted + refused, kConnections);
    // At least the default limit of 16 must have been accepted.
    QVERIFY(accepted >= 16);
    QCOMPARE(doubleReports, 0);
    QCOMPARE(unlisted, 0);
    // Leaving the block destroyed the server, and the listening socket with it.
    QCOMPARE(CountedLineSocket::Live.load(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(SocketInodes(), before);
    qInfo("flood: %d accepted, %d refused", accepted, refused);
}

void tst_ServerSocket::lookupInAcceptHandlerLosesNoEvent()
{
    // The program's accept handler looks the peer's name up, pumping messages
    // while closed-socket messages of earlier connections arrive.
    constexpr int kConnections = 200;
    TBasicServerSocket server;
    server.QueueLength = 128;
    int accepted = 0, named = 0;
    server.OnAccept = [&](QObject *, TSocketBase *s) {
        ++accepted;
        // RemoteHost performs the name look-up, and it must return a name for every peer.
        named += !s->RemoteHost().empty();
    };
    const uint16_t port = ListenOnLoopback(server);
    std::atomic<int> connected{0};
    // Connections are made one after another, and each peer closes when its loop iteration ends.
    std::thread client([port, &connected] {
        for (int i = 0; i < kConnections; ++i) {
            LoopbackPeer peer;
            const timeval limit{5, 0}; // a server that stopped accepting must not hang the client
            ::setsockopt(peer.Fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            // If a connect fails, the client stops, and the count of connected peers then shows
            // it.
            if (peer.Connect(port) != 0)
                return;
            ++connected;
        }
    });
    // The custom deleter joins the client thread on every exit, including a failing QTRY that
    // returns early, since destroying a joinable std::thread terminates the program.
    const std::unique_ptr<std::thread, void (*)(std::thread *)> joiner(&client, [](std::thread *t) { t->join(); });
    // Waits until every connection has been accepted and freed again.
    QTRY_VERIFY_WITH_TIMEOUT(accepted == kConnections && server.Connections().Count() == 0, 60000);
    QCOMPARE(connected.load(), kConnections);
    QCOMPARE(named, kConnections);
}

void tst_ServerSocket::peerCloseReportedWhateverTheHandler_data()
{
    QTest::addColumn<QString>("kind");
    // A plain stream socket whose read handler never reads.
    QTest::newRow("stream socket, handler never reads") << "stream";
    // A buffered socket whose buffer is full and never emptied.
    QTest::newRow("buffered socket, buffer full") << "buffered";
    // A read handler that closes the connection while the close drains it.
    QTest::newRow("handler closes during the close drain") << "closing handler";
}

void tst_ServerSocket::peerCloseReportedWhateverTheHandler()
{
    QFETCH(QString, kind);
    const std::set<std::string> before = SocketInodes();
    {
        TBasicServerSocket server;
        Recorder rec(server);
        server.ClientOptions = csoRead; // no write notifications in the record
        server.OnRead = [&](QObject *, TSocketBase *s) {
            rec.Reports.push_back({Report::Read, -1, s});
            // Closing only in the Closing state makes the handler act during the close drain and
            // not on the first read.
            if (kind == "closing handler" && s->IsState(TSocketState::Closing))
                s->Close();
        };
        uint16_t port = 0;
        if (kind == "buffered")
            port = ListenOnLoopback<TBufferedSocketBase>(server);
        else
            port = ListenOnLoopback<TStreamSocket>(server);
        LoopbackPeer peer;
        QCOMPARE(peer.Connect(port), 0);
        QTRY_VERIFY(rec.LastAccepted());
        TSocketBase *c = rec.LastAccepted();
        if (kind == "buffered") {
            // Fills the 1024-byte buffer: reported once, then nobody takes the bytes out.
            QVERIFY(peer.Send(std::string(1024, 'x')));
            QTRY_COMPARE(rec.Exceptions.size(), size_t(1));
            QCOMPARE(rec.Exceptions[0], std::string("Read buffer full, user did not flush"));
        }
        // Sent after any fill, so that bytes are waiting when the peer closes.
        QVERIFY(peer.Send("unread"));
        peer.Close();
        QTRY_COMPARE(server.Connections().Count(), 0);
        // Nothing is read, yet the close is reported and the object freed; the
        // drain gives the handler one turn and stops when it takes nothing or
        // closed the connection itself: "Closed" once, and no error.
        const std::vector<Report> about = rec.About(c);
        // The Read before Disconnected comes from the data's arrival and the Read after it from
        // the drain; Closed is last and appears once.
        const std::vector<std::pair<Report::Kind, int>> expected = {
            {Report::Info, int(TSockInfo::Accepting)},    {Report::Accept, -1},     {Report::Read, -1},
            {Report::Info, int(TSockInfo::Disconnected)}, {Report::Disconnect, -1}, {Report::Read, -1},
            {Report::Info, int(TSockInfo::Closed)}};
        QCOMPARE(about.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(about[i].What, expected[i].first);
            QCOMPARE(about[i].Code, expected[i].second);
        }
        QCOMPARE(rec.Exceptions.size(), size_t(kind == "buffered" ? 1 : 0));
        // No event arrives for the connection after it is freed.
        QCOMPARE(rec.Count(Report::Info, int(TSockInfo::NoSuchSocket)), 0);
    }
    QCoreApplication::processEvents();
    QCOMPARE(SocketInodes(), before);
}

void tst_ServerSocket::heldEventsOfFreedConnectionAreDropped()
{
    // Connection A is closed and freed while an accept handler's look-up
    // holds A's read event; delivered afterwards, that event would report
    // "no such socket".
    TBasicServerSocket server;
    // The first peer is accepted before the handler below is installed, so that handler runs only
    // for the second peer.
    Recorder rec(server);
    const uint16_t port = ListenOnLoopback(server);
    LoopbackPeer a;
    QCOMPARE(a.Connect(port), 0);
    QTRY_COMPARE(rec.Count(Report::Accept), 1);
    TSocketBase *const accepted = rec.LastAccepted();
    bool heldDuringWait = false;
    // While the second peer's look-up is stalled for 600 ms, the timers fire inside it: at 20 ms A
    // sends data whose read event is held, and at 200 ms A is closed.
    server.OnAccept = [&](QObject *, TSocketBase *s) {
        rec.Reports.push_back({Report::Accept, -1, s});
        QTimer::singleShot(20, [&] { QVERIFY(a.Send("held")); });
        QTimer::singleShot(200, [&] {
            // Records that A's read event was really held when A was closed.
            heldDuringWait = TSockCtrl::HeldEventCount() != 0;
            accepted->Close();
        });
        wsock::SetLookupDelayForTesting(600);
        s->RemoteHost();
        wsock::SetLookupDelayForTesting(0);
    };
    LoopbackPeer b;
    QCOMPARE(b.Connect(port), 0);
    QTRY_COMPARE(rec.Count(Report::Accept), 2);
    // A leaves the list once its closed-socket message is handled.
    QTRY_VERIFY(server.Connections().IndexOf(accepted) < 0);
    // Held events drain to none, and A's must be dropped rather than delivered.
    QTRY_COMPARE(TSockCtrl::HeldEventCount(), size_t(0));
    QCoreApplication::processEvents();
    QVERIFY(heldDuringWait);
    QCOMPARE(rec.Count(Report::Info, int(TSockInfo::NoSuchSocket)), 0);
    QVERIFY(rec.Exceptions.empty());
}

void tst_ServerSocket::acceptHandlersNeverNest()
{
    // A handler that pumps messages, as the program's scan handlers do, under
    // a flood that a long listen queue lets in all at once: the accept events
    // arriving meanwhile wait until it returns, so handlers never nest, and
    // every connection is still reported.
    constexpr int kConnections = 10000;
    // Each of the 8 threads makes kConnections / kThreads = 1250 connections.
    constexpr int kThreads = 8;
    TBasicServerSocket server;
    server.QueueLength = 4096;
    // The limit equals the total, so the limit alone never refuses a connection.
    server.MaxConnections = kConnections;
    int reported = 0, depth = 0, deepest = 0;
    server.OnAccept = [&](QObject *, TSocketBase *) {
        ++reported;
        // depth counts handlers running at the same time, so any nesting would push deepest above
        // 1.
        deepest = std::max(deepest, ++depth);
        for (int i = 0; i < 3; ++i)
            ApplicationCore::ProcessMessages();
        --depth;
    };
    // Refusals are counted too, so a connection refused for any reason still reaches the total.
    server.OnReject = [&](QObject *, TSocketBase *) { ++reported; };
    const uint16_t port = ListenOnLoopback(server);
    std::atomic<int> connectFailures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, port] {
            for (int i = 0; i < kConnections / kThreads; ++i) {
                LoopbackPeer peer;
                connectFailures += peer.Connect(port) != 0;
                // Closed in order: a connection reset before it is accepted may be
                // refused by accept itself, and would never be reported.
                peer.Close();
            }
        });
    }
    // Joins every client thread on every exit, since a failing QTRY returns early and destroying a
    // joinable std::thread terminates the program.
    const std::unique_ptr<std::vector<std::thread>, void (*)(std::vector<std::thread> *)> joiner(
        &clients, [](std::vector<std::thread> *all) {
            for (std::thread &t : *all)
                t.join();
        });
    QTRY_VERIFY_WITH_TIMEOUT(reported == kConnections, 120000); // a lost one fails here, within ctest's limit
    QCOMPARE(deepest, 1);
    QCOMPARE(connectFailures.load(), 0);
    QTRY_COMPARE(server.Connections().Count(), 0);
}

void tst_ServerSocket::pendingConnectionsTakenOnOneNotification_data()
{
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("taken");
    QTest::newRow("all of a few") << 5 << 100 << 5;
    // More connections are pending than one notification may take, so only kAcceptsPerNotification
    // are taken with the first.
    QTest::newRow("a batch at most") << TBasicServerSocket::kAcceptsPerNotification + 20 << 1000
                                     << TBasicServerSocket::kAcceptsPerNotification;
    // A full set ends the batch: the rest wait in the kernel's queue.
    QTest::newRow("until the set is full") << 10 << 3 << 3;
}

void tst_ServerSocket::pendingConnectionsTakenOnOneNotification()
{
    QFETCH(int, pending);
    QFETCH(int, limit);
    QFETCH(int, taken);
    TBasicServerSocket server;
    // A long listen queue holds every pending connection before the event loop runs.
    server.QueueLength = 1024;
    server.MaxConnections = limit;
    int accepted = 0, rejected = 0, takenByFirst = -1, refusedByFirst = -1;
    server.OnAccept = [&](QObject *, TSocketBase *) {
        // Runs once this notification's handling is over and the event loop
        // turns again: what was taken by then came with one notification.
        if (++accepted == 1)
            QMetaObject::invokeMethod(
                &server,
                [&] {
                    takenByFirst = accepted;
                    refusedByFirst = rejected;
                },
                Qt::QueuedConnection);
    };
    server.OnReject = [&](QObject *, TSocketBase *) { ++rejected; };
    const uint16_t port = ListenOnLoopback(server);
    // Every connection is complete in the kernel's queue before the event loop runs.
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 0; i < pending; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>());
        QCOMPARE(peers.back()->Connect(port), 0);
    }
    QTRY_VERIFY(takenByFirst >= 0);
    QCOMPARE(takenByFirst, taken);
    // No connection is refused with the first notification: in "until the set is full" the batch
    // stops at 3 instead of rejecting the other 7.
    QCOMPARE(refusedByFirst, 0);
    // Nothing is lost: later notifications take the rest.
    QTRY_COMPARE(accepted + rejected, pending);
    // With 10 pending and a limit of 3, 3 are accepted and the other 7 are refused by later
    // notifications, because the accepted peers stay open.
    QCOMPARE(accepted, std::min(pending, limit));
}

void tst_ServerSocket::batchOfGonePeersRefusesNone()
{
    // Scans whose peers close at once, as port scanners do, taken in batches
    // by a handler that pumps messages: the closes of one batch's peers are
    // held until it ends, and the next batch must wait for them rather than
    // find the set full of connections that are gone.
    constexpr int kLimit = 10;
    // Sixty scans run against a limit of 10.
    constexpr int kScans = 6 * kLimit;
    TBasicServerSocket server;
    server.QueueLength = 1024;
    server.MaxConnections = kLimit;
    int accepted = 0, rejected = 0;
    server.OnAccept = [&](QObject *, TSocketBase *) {
        ++accepted;
        for (int i = 0; i < 3; ++i)
            ApplicationCore::ProcessMessages();
    };
    server.OnReject = [&](QObject *, TSocketBase *) { ++rejected; };
    const uint16_t port = ListenOnLoopback(server);
    for (int i = 0; i < kScans; ++i) {
        LoopbackPeer peer;
        QCOMPARE(peer.Connect(port), 0);
        // Closing right after the connect completes means each peer is already gone by the time
        // the server takes it.
        peer.Close();
    }
    QTRY_COMPARE(accepted + rejected, kScans);
    // A refusal here would mean the set counted connections that were already gone.
    QCOMPARE(rejected, 0);
    // Every scanned connection is freed in the end.
    QTRY_COMPARE(server.Connections().Count(), 0);
}

QTEST_GUILESS_MAIN(tst_ServerSocket)
#include "tst_serversocket.moc"
