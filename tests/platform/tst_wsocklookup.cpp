// Asynchronous look-ups through the system resolver: answers laid out in the
// caller's buffer on the GUI thread, errors, cancellation and the cache.
// Only 127.0.0.1, "localhost" and /etc/services are asked, so nothing leaves
// the machine.

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

#include <QTest>
#include <QTimer>

#include "platform/wsock/Winsock.h"
#include "WsockTestSupport.h"
#include "support/SkipOrFail.h"

using namespace wsocktest;

namespace {

// The first name /etc/hosts gives 127.0.0.1.
std::string HostsNameOfLoopback()
{
    // Returns the second field of the first line in /etc/hosts whose first field is 127.0.0.1. It
    // returns empty if the file cannot be read or no line matches.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        // When a line has no '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string addr, name;
        // Lines with fewer than two fields, including blank ones, fail the extraction and are
        // skipped.
        if (fields >> addr >> name && addr == "127.0.0.1")
            return name;
    }
    return {};
}

// Counts the non-dot entries in /proc/self/task, one per thread. It gives 0 if the directory
// cannot be opened.
int ThreadCount()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (const dirent *e = ::readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return n;
}

// A pointer-aligned 1024-byte buffer, like the engine's.
struct Buffer {
    // Every byte is set to 0xAB, so Untouched can tell whether a look-up wrote anything at all.
    Buffer() { std::memset(bytes, 0xAB, sizeof bytes); }
    bool Untouched() const
    {
        for (unsigned char b : bytes)
            if (b != 0xAB)
                return false;
        return true;
    }
    // An answer puts its struct at the start of the buffer. Its pointers are then checked with
    // Inside to lie within the same bytes.
    const wsock::hostent *Host() const { return reinterpret_cast<const wsock::hostent *>(bytes); }
    const wsock::servent *Serv() const { return reinterpret_cast<const wsock::servent *>(bytes); }
    bool Inside(const void *p) const
    {
        const auto *c = static_cast<const char *>(p);
        return c >= bytes && c < bytes + sizeof bytes;
    }
    // alignas keeps the struct at the front aligned for its pointer fields.
    alignas(8) char bytes[wsock::MAXGETHOSTSTRUCT];
};

// Kept in network order, because the reverse look-up takes the 4 raw address bytes.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

} // namespace

class tst_WsockLookup : public QObject {
    Q_OBJECT

private:
    wsock::HANDLE ReverseLoopback(Recorder &rec, Buffer &buf)
    {
        return wsock::WSAAsyncGetHostByAddr(rec.wnd, kLookupMsg, reinterpret_cast<const char *>(&kLoopback), 4, AF_INET,
                                            buf.bytes, sizeof buf.bytes);
    }
    // Waits up to kWaitMs for a message whose wparam is the request handle and returns the first
    // such message. It returns nullptr on a timeout.
    const Message *Answer(Recorder &rec, wsock::HANDLE request)
    {
        if (!QTest::qWaitFor([&] { return rec.CountFor(request) > 0; }, kWaitMs))
            return nullptr;
        for (const Message &m : rec.messages)
            if (m.wparam == request)
                return &m;
        return nullptr;
    }

private Q_SLOTS:
    // init and cleanup run around each test function, so every case has its own start-up and
    // clean-up.
    void init()
    {
        wsock::WSADATA data;
        QCOMPARE(wsock::WSAStartup(0x0101, &data), 0);
    }
    void cleanup()
    {
        // Resets the delay so that a delay set by one case does not slow the next.
        wsock::SetLookupDelayForTesting(0);
        wsock::WSACleanup(); // also empties the cache, so every case starts cold
    }

    void loopbackReverseResolvesToItsHostsName()
    {
        const std::string expected = HostsNameOfLoopback();
        if (expected.empty())
            SKIP_OR_FAIL_ON_CI("/etc/hosts names no host for 127.0.0.1");
        Recorder rec;
        Buffer buf;
        const wsock::HANDLE request = ReverseLoopback(rec, buf);
        QVERIFY(request != 0);
        const Message *m = Answer(rec, request);
        QVERIFY(m);
        QCOMPARE(m->msg, kLookupMsg);
        QCOMPARE(m->Error(), 0);
        // On success the event part of the message carries a positive length that fits the buffer.
        // tooSmallABufferGivesNoBufferSpace reads the same field as the size needed.
        QVERIFY(m->Event() > 0 && m->Event() <= int(sizeof buf.bytes));
        const wsock::hostent *h = buf.Host();
        QVERIFY(buf.Inside(h->h_name));
        QCOMPARE(std::string(h->h_name), expected);
        QCOMPARE(h->h_addrtype, int16_t(AF_INET));
        QCOMPARE(h->h_length, int16_t(4));
        QVERIFY(buf.Inside(h->h_addr_list) && buf.Inside(h->h_addr_list[0]));
        uint32_t first;
        std::memcpy(&first, h->h_addr_list[0], 4);
        QCOMPARE(first, kLoopback);
        // Exactly one address is expected: the list ends with a null pointer right after it.
        QCOMPARE(h->h_addr_list[1], nullptr);
    }

    void localhostResolvesToLoopback()
    {
        Recorder rec;
        Buffer buf;
        const wsock::HANDLE request =
            wsock::WSAAsyncGetHostByName(rec.wnd, kLookupMsg, "localhost", buf.bytes, sizeof buf.bytes);
        QVERIFY(request != 0);
        const Message *m = Answer(rec, request);
        QVERIFY(m);
        QCOMPARE(m->Error(), 0);
        uint32_t first;
        std::memcpy(&first, buf.Host()->h_addr_list[0], 4);
        QCOMPARE(first, kLoopback);
    }

    // A port of 0 marks a row whose look-up must fail.
    void serviceLookups_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("proto");
        QTest::addColumn<int>("port");
        QTest::newRow("http tcp") << "http"
                                  << "tcp" << 80;
        QTest::newRow("protocol in capitals") << "http"
                                              << "TCP" << 80;
        QTest::newRow("any protocol") << "ssh" << QString() << 22;
        QTest::newRow("unknown service") << "no-such-service-here"
                                         << "tcp" << 0;
        QTest::newRow("unknown protocol") << "http"
                                          << "xyz" << 0;
    }
    void serviceLookups()
    {
        QFETCH(QString, name);
        QFETCH(QString, proto);
        QFETCH(int, port);
        const QByteArray protoBytes = proto.toLatin1();
        // A null QString becomes a null protocol, meaning any protocol. An empty but non-null one
        // would pass "" instead.
        const char *protoArg = proto.isNull() ? nullptr : protoBytes.constData();
        Recorder rec;
        Buffer byName, byPort;
        const wsock::HANDLE r1 = wsock::WSAAsyncGetServByName(rec.wnd, kLookupMsg, name.toLatin1().constData(),
                                                              protoArg, byName.bytes, sizeof byName.bytes);
        QVERIFY(r1 != 0);
        const Message *m = Answer(rec, r1);
        QVERIFY(m);
        // A failed look-up must report a code from WSAHOST_NOT_FOUND to WSANO_DATA and write
        // nothing into the buffer.
        if (port == 0) {
            QVERIFY(m->Error() >= wsock::WSAHOST_NOT_FOUND && m->Error() <= wsock::WSANO_DATA);
            QVERIFY(byName.Untouched());
            return;
        }
        QCOMPARE(m->Error(), 0);
        QCOMPARE(std::string(byName.Serv()->s_name), name.toStdString());
        QCOMPARE(ntohs(uint16_t(byName.Serv()->s_port)), uint16_t(port));
        QVERIFY(byName.Inside(byName.Serv()->s_proto));

        // And back from the port (network order) to the name.
        const wsock::HANDLE r2 = wsock::WSAAsyncGetServByPort(rec.wnd, kLookupMsg, htons(uint16_t(port)), protoArg,
                                                              byPort.bytes, sizeof byPort.bytes);
        const Message *back = Answer(rec, r2);
        QVERIFY(back);
        QCOMPARE(back->Error(), 0);
        QCOMPARE(std::string(byPort.Serv()->s_name), name.toStdString());
    }

    // Only 16 bytes are offered. The answer must be refused with WSAENOBUFS and a larger needed
    // size, and even the bytes past 16 must stay unwritten.
    void tooSmallABufferGivesNoBufferSpace()
    {
        Recorder rec;
        Buffer buf;
        const wsock::HANDLE request = wsock::WSAAsyncGetHostByAddr(
            rec.wnd, kLookupMsg, reinterpret_cast<const char *>(&kLoopback), 4, AF_INET, buf.bytes, 16);
        const Message *m = Answer(rec, request);
        QVERIFY(m);
        QCOMPARE(m->Error(), wsock::WSAENOBUFS);
        QVERIFY(m->Event() > 16); // what it would take
        QVERIFY(buf.Untouched());
    }

    void cancelledRequestWritesAndPostsNothing()
    {
        Recorder rec;
        Buffer cancelled, other;
        // The 100 ms delay keeps the request pending long enough for the cancel to find it.
        wsock::SetLookupDelayForTesting(100);
        const wsock::HANDLE request = ReverseLoopback(rec, cancelled);
        QVERIFY(request != 0);
        QCOMPARE(wsock::WSACancelAsyncRequest(request), 0);
        QCOMPARE(wsock::WSACancelAsyncRequest(request), -1); // no longer pending

        // A later request for the same answer completes; the cancelled one stays silent.
        const wsock::HANDLE later = ReverseLoopback(rec, other);
        QVERIFY(later != request);
        QVERIFY(Answer(rec, later));
        // Waiting here gives a late message from the cancelled request time to arrive before the
        // count is checked.
        QVERIFY(Settle());
        QCOMPARE(rec.CountFor(request), 0);
        QVERIFY(cancelled.Untouched());
        QVERIFY(!other.Untouched());
    }

    void secondLookupIsAnsweredFromTheCache()
    {
        Recorder rec;
        Buffer first, second;
        const wsock::LookupCounters start = wsock::LookupCountersForTesting();
        const wsock::HANDLE r1 = ReverseLoopback(rec, first);
        const Message *m1 = Answer(rec, r1);
        QVERIFY(m1);
        // The first answer may be a failure on some machines. The cached answer must then repeat
        // that same error.
        const int error = m1->Error();
        QCOMPARE(wsock::LookupCountersForTesting().resolverCalls, start.resolverCalls + 1);

        const wsock::HANDLE r2 = ReverseLoopback(rec, second);
        // Even with a cache hit, the answer comes only through a later message and is never posted
        // inside the call.
        QCOMPARE(rec.CountFor(r2), 0); // never answered inside the call
        const Message *m2 = Answer(rec, r2);
        QVERIFY(m2);
        QCOMPARE(m2->Error(), error);
        const wsock::LookupCounters after = wsock::LookupCountersForTesting();
        QCOMPARE(after.resolverCalls, start.resolverCalls + 1);
        QCOMPARE(after.cacheHits, start.cacheHits + 1);
        if (error == 0)
            QCOMPARE(std::string(second.Host()->h_name), std::string(first.Host()->h_name));

        // The cache is keyed by the kind of question too.
        Buffer byName;
        // The same address asked as a by-name question misses the cache and costs a second
        // resolver call.
        const wsock::HANDLE r3 =
            wsock::WSAAsyncGetHostByName(rec.wnd, kLookupMsg, "127.0.0.1", byName.bytes, sizeof byName.bytes);
        QVERIFY(Answer(rec, r3));
        QCOMPARE(wsock::LookupCountersForTesting().resolverCalls, start.resolverCalls + 2);

        // A clean-up empties it.
        wsock::WSACleanup();
        wsock::WSADATA data;
        QCOMPARE(wsock::WSAStartup(0x0101, &data), 0);
        Buffer third;
        QVERIFY(Answer(rec, ReverseLoopback(rec, third)));
        QCOMPARE(wsock::LookupCountersForTesting().resolverCalls, start.resolverCalls + 3);
    }

    // 50 distinct port questions plus 10 equal reverse questions must cost 50 + 1 = 51 resolver
    // calls. Every request gets exactly one message, and no more than 8 extra threads may appear.
    void aBurstUsesFewThreadsAndOneQueryPerQuestion()
    {
        Recorder rec;
        const int threadsBefore = ThreadCount();
        const wsock::LookupCounters start = wsock::LookupCountersForTesting();
        std::vector<Buffer> buffers(60);
        std::vector<wsock::HANDLE> requests;
        for (int i = 0; i < 50; ++i)
            requests.push_back(wsock::WSAAsyncGetServByPort(rec.wnd, kLookupMsg, htons(uint16_t(i + 1)), "tcp",
                                                            buffers[size_t(i)].bytes, sizeof buffers[0].bytes));
        // Ten equal questions asked at once go to the resolver once.
        for (int i = 50; i < 60; ++i)
            requests.push_back(ReverseLoopback(rec, buffers[size_t(i)]));
        QVERIFY(QTest::qWaitFor([&] { return rec.messages.size() >= requests.size(); }, kWaitMs));
        for (wsock::HANDLE r : requests)
            QCOMPARE(rec.CountFor(r), 1);
        QCOMPARE(wsock::LookupCountersForTesting().resolverCalls, start.resolverCalls + 51);
        QVERIFY2(ThreadCount() <= threadsBefore + 8, "look-up threads must stay few");
    }

    void delayHoldsEvenACachedAnswerOpen()
    {
        Recorder rec;
        Buffer warm, buf;
        // Warms the cache so that the delayed request below would otherwise be a cache hit.
        QVERIFY(Answer(rec, ReverseLoopback(rec, warm)));
        // Cached, this answer would come with the next pass of the event
        // loop; delayed, an event 50 ms later still comes first.
        wsock::SetLookupDelayForTesting(300);
        const wsock::HANDLE request = ReverseLoopback(rec, buf);
        QTimer::singleShot(50, [&] { win::PostMessage(rec.wnd, 1, 0, 0); });
        QVERIFY(Answer(rec, request));
        QCOMPARE(rec.messages.back().wparam, request);
        // The timer's message (number 1) must come just before the answer, which shows the 300 ms
        // delay applied to a cached answer.
        QCOMPARE(rec.messages[rec.messages.size() - 2].msg, win::UINT(1));
    }

    // Bad arguments fail inside the call with handle 0: address length 3 gives WSAEFAULT and a
    // null name gives WSAEFAULT. Cancelling an unknown handle fails with WSAEINVAL, and the buffer
    // stays untouched.
    void invalidRequestsFailAtOnce()
    {
        Recorder rec;
        Buffer buf;
        QCOMPARE(wsock::WSAAsyncGetHostByAddr(rec.wnd, kLookupMsg, reinterpret_cast<const char *>(&kLoopback), 3,
                                              AF_INET, buf.bytes, sizeof buf.bytes),
                 wsock::HANDLE(0));
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEFAULT);
        QCOMPARE(wsock::WSAAsyncGetHostByName(rec.wnd, kLookupMsg, nullptr, buf.bytes, sizeof buf.bytes),
                 wsock::HANDLE(0));
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEFAULT);
        QCOMPARE(wsock::WSACancelAsyncRequest(424242), -1);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEINVAL);
        QVERIFY(buf.Untouched());
    }
};

QTEST_GUILESS_MAIN(tst_WsockLookup)
#include "tst_wsocklookup.moc"
