// Look-ups answered by the real resolver from a private /etc/hosts, with a
// resolv.conf naming only 127.0.0.1, so unknown names fail at once and locally.

#include <cstring>
#include <fstream>
#include <string>

#include <arpa/inet.h>

#include <QTest>

#include "platform/wsock/Winsock.h"
#include "WsockTestSupport.h"
#include "support/SkipOrFail.h"

using namespace wsocktest;

namespace {

// Reply area pre-filled with one fixed byte; Untouched is true only while every byte still holds
// it, which shows a lookup wrote nothing. Host reads a reply by treating the start of the bytes as
// a hostent, and alignas(8) keeps that struct's pointer fields 8-byte aligned.
struct Buffer {
    Buffer() { std::memset(bytes, 0xAB, sizeof bytes); }
    bool Untouched() const
    {
        for (unsigned char b : bytes)
            if (b != 0xAB)
                return false;
        return true;
    }
    const wsock::hostent *Host() const { return reinterpret_cast<const wsock::hostent *>(bytes); }
    alignas(8) char bytes[wsock::MAXGETHOSTSTRUCT];
};

// Gives the network-byte-order value from inet_addr, the form the reverse lookup takes and
// h_addr_list holds, so raw 4-byte values can be compared directly.
uint32_t Address(const char *text)
{
    return ::inet_addr(text);
}

} // namespace

class tst_WsockLookupNames : public QObject {
    Q_OBJECT

private:
    // A zero handle returns null at once, failing the QVERIFY that follows; otherwise this waits
    // up to kWaitMs for a message for the handle and returns the first logged one whose wparam
    // matches it.
    const Message *Answer(Recorder &rec, wsock::HANDLE request)
    {
        if (request == 0 || !QTest::qWaitFor([&] { return rec.CountFor(request) > 0; }, kWaitMs))
            return nullptr;
        for (const Message &m : rec.messages)
            if (m.wparam == request)
                return &m;
        return nullptr;
    }
    wsock::HANDLE Reverse(Recorder &rec, const char *text, Buffer &buf)
    {
        const uint32_t addr = Address(text);
        return wsock::WSAAsyncGetHostByAddr(rec.wnd, kLookupMsg, reinterpret_cast<const char *>(&addr), 4, AF_INET,
                                            buf.bytes, sizeof buf.bytes);
    }

private Q_SLOTS:
    // Without the hosts entries these tests expect, lookups would use the machine's own
    // configuration, so the suite stops here before WSAStartup is called.
    void initTestCase()
    {
        std::ifstream hosts("/etc/hosts");
        const std::string text((std::istreambuf_iterator<char>(hosts)), std::istreambuf_iterator<char>());
        if (text.find("scanner.example.test") == std::string::npos)
            SKIP_OR_FAIL_ON_CI("needs the private /etc/hosts of tests/support/run-isolated.sh");
        wsock::WSADATA data;
        QCOMPARE(wsock::WSAStartup(0x0101, &data), 0);
    }
    void cleanupTestCase() { wsock::WSACleanup(); }

    void reverseNamesComeFromTheHostsFile()
    {
        Recorder rec;
        Buffer buf;
        const Message *m = Answer(rec, Reverse(rec, "192.0.2.7", buf));
        QVERIFY(m);
        QCOMPARE(m->Error(), 0);
        QCOMPARE(std::string(buf.Host()->h_name), std::string("scanner.example.test"));
    }

    void everyAddressOfANameIsListed()
    {
        Recorder rec;
        Buffer buf;
        const Message *m =
            Answer(rec, wsock::WSAAsyncGetHostByName(rec.wnd, kLookupMsg, "multi.example.test", buf.bytes, 1024));
        QVERIFY(m);
        QCOMPARE(m->Error(), 0);
        const wsock::hostent *h = buf.Host();
        QCOMPARE(std::string(h->h_name), std::string("multi.example.test"));
        uint32_t a0, a1;
        QVERIFY(h->h_addr_list[0] && h->h_addr_list[1]);
        std::memcpy(&a0, h->h_addr_list[0], 4);
        std::memcpy(&a1, h->h_addr_list[1], 4);
        QCOMPARE(a0, Address("192.0.2.8"));
        QCOMPARE(a1, Address("192.0.2.9"));
        QCOMPARE(h->h_addr_list[2], nullptr);
    }

    void unknownNamesFailAndTheFailureIsCached_data()
    {
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QString>("query");
        QTest::newRow("address without a name") << true << "192.0.2.99";
        QTest::newRow("name without an address") << false << "no-such-host.invalid";
    }
    // Runs each query twice with one Recorder and a fresh Buffer per round: a failure must write
    // nothing to the reply area, and the resolver counter must rise by one on round 0 and stay put
    // on round 1, when the failure comes from the cache.
    void unknownNamesFailAndTheFailureIsCached()
    {
        QFETCH(bool, reverse);
        QFETCH(QString, query);
        const QByteArray q = query.toLatin1();
        Recorder rec;
        for (int round = 0; round < 2; ++round) {
            Buffer buf;
            const wsock::LookupCounters before = wsock::LookupCountersForTesting();
            const wsock::HANDLE request =
                reverse ? Reverse(rec, q.constData(), buf)
                        : wsock::WSAAsyncGetHostByName(rec.wnd, kLookupMsg, q.constData(), buf.bytes, 1024);
            const Message *m = Answer(rec, request);
            QVERIFY(m);
            // Any code from WSAHOST_NOT_FOUND to WSANO_DATA inclusive passes; on failure the
            // printed message shows the number received.
            QVERIFY2(m->Error() >= wsock::WSAHOST_NOT_FOUND && m->Error() <= wsock::WSANO_DATA,
                     qPrintable(QString::number(m->Error())));
            QCOMPARE(m->Event(), 0);
            QVERIFY(buf.Untouched());
            const wsock::LookupCounters after = wsock::LookupCountersForTesting();
            QCOMPARE(after.resolverCalls - before.resolverCalls, round == 0 ? 1 : 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_WsockLookupNames)
#include "tst_wsocklookup_names.moc"
