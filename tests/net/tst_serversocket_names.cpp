#include <memory>
#include <string>
#include <vector>

#include <QtTest>

#include "net/TBasicServerSocket.h"
#include "platform/wsock/Winsock.h"
#include "tst_serversocket_fixture.h"
#include "support/SkipOrFail.h"

using namespace fixture;

namespace {

// Counts only questions put to the resolver, so an answer served from the cache leaves it
// unchanged.
int ResolverCallsSoFar()
{
    return wsock::LookupCountersForTesting().resolverCalls;
}

// Counts every name look-up, whether the resolver answered it or the cache did, so a test sees a
// look-up even when its answer was cached before.
int LookupsSoFar()
{
    const wsock::LookupCounters c = wsock::LookupCountersForTesting();
    return c.resolverCalls + c.cacheHits;
}

} // namespace

// Runs in a private namespace whose /etc/hosts names 127.0.0.1
// "scanner.example.test" and nothing else, and whose resolver is 127.0.0.1.
class tst_ServerSocketNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void namePatternComparesReverseName_data();
    void namePatternComparesReverseName();
    void namePatternDecidesConnection();
    void reverseNameRule_data();
    void reverseNameRule();
    void failedNameLookupLeavesConnectionUndecided();
    void namesOfABatchAskedBeforeItsHandlers_data();
    void namesOfABatchAskedBeforeItsHandlers();
};

void tst_ServerSocketNames::initTestCase()
{
    TBasicServerSocket server;
    std::string name;
    // A look-up that throws leaves name empty and so ends in the same skip as a wrong name.
    try {
        name = server.LookupHostName("127.0.0.1");
    } catch (const std::exception &) {
    }
    if (name != "scanner.example.test")
        SKIP_OR_FAIL_ON_CI("the private /etc/hosts is not in place (run through tests/support/run-isolated.sh)");
}

void tst_ServerSocketNames::namePatternComparesReverseName_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("match");
    QTest::addColumn<int>("lookups");
    QTest::newRow("whole name") << QStringList{"scanner.example.test"} << true << 1;
    QTest::newRow("wildcard host") << QStringList{"*.example.test"} << true << 1;
    QTest::newRow("prefix") << QStringList{"scanner"} << true << 1;
    QTest::newRow("other host") << QStringList{"other.example.test"} << false << 1;
    QTest::newRow("other domain") << QStringList{"scanner.example.org"} << false << 1;
    QTest::newRow("case counts") << QStringList{"Scanner.example.test"} << false << 1;
    QTest::newRow("numeric first, no look-up") << QStringList{"127.0.0.1", "x.y"} << true << 0;
    QTest::newRow("one look-up per name entry")
        << QStringList{"a.example.test", "b.example.test", "*.example.test"} << true << 3;
}

void tst_ServerSocketNames::namePatternComparesReverseName()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, match);
    QFETCH(int, lookups);
    TBasicServerSocket server;
    for (const QString &e : entries)
        server.RestrictedHosts.push_back(e.toStdString());
    // LookupsSoFar includes cache hits, so entries answered from the cache still count toward the
    // expected number.
    const int before = LookupsSoFar();
    QCOMPARE(server.MatchRestrictedHost("127.0.0.1"), match);
    QCOMPARE(LookupsSoFar() - before, lookups);
}

void tst_ServerSocketNames::namePatternDecidesConnection()
{
    TBasicServerSocket server;
    // A wildcard the peer's reverse name matches, under hrAccept, must give exactly one accept and
    // no exception.
    server.RestrictedHosts = {"*.example.test"};
    server.Restriction = hrAccept;
    Recorder rec(server);
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(ListenOnLoopback(server)), 0);
    QTRY_COMPARE(rec.Count(Report::Accept), 1);
    QVERIFY(rec.Exceptions.empty());
}

void tst_ServerSocketNames::reverseNameRule_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("named peer") << "127.0.0.1" << true;
    QTest::newRow("peer without a name") << "127.0.0.9" << false;
}

void tst_ServerSocketNames::reverseNameRule()
{
    QFETCH(QString, from);
    QFETCH(bool, accepted);
    TBasicServerSocket server;
    server.SetAddress("0.0.0.0");
    server.SetPort("0");
    server.Listen<TLineSocket>();
    // Set after Listen, so the rule is expected to be read as each connection arrives, not when
    // listening starts.
    server.AllowOnlyIfReverseDNS = true;
    Recorder rec(server);
    LoopbackPeer peer;
    if (!peer.BindTo(from.toLatin1().constData()))
        SKIP_OR_FAIL_ON_CI("cannot bind a peer to that loopback address here");
    QCOMPARE(peer.Connect(server.PortNumber), 0);
    // Waits for either outcome first, then checks which one: each connection is decided exactly
    // once.
    QTRY_COMPARE(rec.Count(Report::Accept) + rec.Count(Report::Reject), 1);
    QCOMPARE(rec.Count(Report::Accept), accepted ? 1 : 0);
    QVERIFY(rec.Exceptions.empty());
}

void tst_ServerSocketNames::failedNameLookupLeavesConnectionUndecided()
{
    TBasicServerSocket server;
    server.SetAddress("0.0.0.0");
    server.SetPort("0");
    server.Listen<TLineSocket>();
    // No Restriction is set, yet the entry alone makes the server ask the peer's name, which fails
    // for 127.0.0.9.
    server.RestrictedHosts = {"scanner.example.test"};
    Recorder rec(server);
    LoopbackPeer peer;
    if (!peer.BindTo("127.0.0.9"))
        SKIP_OR_FAIL_ON_CI("cannot bind a peer to that loopback address here");
    QCOMPARE(peer.Connect(server.PortNumber), 0);
    // The failed look-up reaches the application's handler as a single exception instead of
    // accepting or rejecting the connection.
    QTRY_COMPARE(rec.Exceptions.size(), size_t(1));
    QVERIFY2(rec.Exceptions[0].find("finding host for address") != std::string::npos, rec.Exceptions[0].c_str());
    QCOMPARE(rec.Count(Report::Accept) + rec.Count(Report::Reject), 0);
    // The undecided connection stays in the server's list, still connected.
    QCOMPARE(server.Connections().Count(), 1);
    QVERIFY(server.Connections()[0]->Connected());
    // Held until its peer closes it.
    peer.Close();
    // A peer's close still reports one disconnect and then takes the connection out of the list.
    QTRY_COMPARE(rec.Count(Report::Disconnect), 1);
    QTRY_COMPARE(server.Connections().Count(), 0);
}

void tst_ServerSocketNames::namesOfABatchAskedBeforeItsHandlers_data()
{
    QTest::addColumn<bool>("prefetch");
    QTest::newRow("asked as the batch is taken") << true;
    QTest::newRow("asked by each handler") << false;
}

void tst_ServerSocketNames::namesOfABatchAskedBeforeItsHandlers()
{
    // Five scanners waiting at once, from addresses without a name here, so
    // each is a question of its own that fails at once and locally.
    QFETCH(bool, prefetch);
    constexpr int kScanners = 5;
    // Cleared so that answers cached by an earlier row cannot stand in for resolver calls this row
    // must make.
    wsock::ClearLookupCacheForTesting();
    TBasicServerSocket server;
    // Queue and connection limits far above five, so neither limit has a part in which peers are
    // taken.
    server.QueueLength = 64;
    server.MaxConnections = 100;
    server.PrefetchNames = prefetch;
    int before = 0;
    int askedBeforeFirst = -1;
    std::vector<std::string> addresses;
    // At the first accept only, records how many resolver calls have happened since listening;
    // then asks the peer's name, which with prefetch waits for the question already put.
    server.OnAccept = [&](QObject *, TSocketBase *s) {
        if (askedBeforeFirst < 0)
            askedBeforeFirst = ResolverCallsSoFar() - before;
        addresses.push_back(s->RemoteAddress());
        s->RemoteHost();
    };
    const uint16_t port = ListenOnLoopback(server);
    before = ResolverCallsSoFar(); // listening looked up the port's service name
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 0; i < kScanners; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>());
        const std::string from = "127.0.0." + std::to_string(i + 2);
        QCOMPARE(peers.back()->Connect(port, from.c_str()), 0);
    }
    QTRY_COMPARE(int(addresses.size()), kScanners);
    // With prefetch all five names were asked before the first handler ran; without it, none were.
    QCOMPARE(askedBeforeFirst, prefetch ? kScanners : 0);
    // Each name is asked for once either way: the handler joins the question out.
    QCOMPARE(ResolverCallsSoFar() - before, kScanners);
    QCOMPARE(addresses.front(), std::string("127.0.0.2"));
    QCOMPARE(addresses.back(), std::string("127.0.0.6"));
}

QTEST_GUILESS_MAIN(tst_ServerSocketNames)
#include "tst_serversocket_names.moc"
