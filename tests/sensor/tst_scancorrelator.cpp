#include <QTest>

#include <vector>

#include "sensor/TPortSet.h"
#include "sensor/TScanCorrelator.h"

using P = TPacketDecoder;
using Phase = TScanEvent::TPhase;
using Kind = TScanEvent::TKind;

Q_DECLARE_METATYPE(TScanEvent::TKind)

namespace {

TSensorAddress Addr(const char *text)
{
    TSensorAddress a;
    TSensorAddress::Parse(text, a);
    return a;
}

TDecodedPacket Packet(const char *src, uint16_t dport, uint8_t flags, uint8_t protocol = 6, uint16_t sport = 40000,
                      const char *dst = "192.0.2.1")
{
    TDecodedPacket p;
    p.Status = TDecodedPacket::TStatus::Ok;
    p.Direction = TDecodedPacket::TDirection::Incoming;
    p.Protocol = protocol;
    p.PortsKnown = true;
    p.TcpFlags = flags;
    p.SourcePort = sport;
    p.DestinationPort = dport;
    p.Source = Addr(src);
    p.Destination = Addr(dst);
    return p;
}

TDecodedPacket Outgoing(TDecodedPacket p)
{
    p.Direction = TDecodedPacket::TDirection::Outgoing;
    std::swap(p.Source, p.Destination);
    std::swap(p.SourcePort, p.DestinationPort);
    return p;
}

// A correlator with a recording sink and a clock the test moves.
struct Fixture {
    explicit Fixture(TSensorSettings settings = {}, const TPortSet *tripwires = nullptr)
        : correlator(
              settings, 42, [this](const TScanEvent &e) { events.push_back(e); }, tripwires)
    {
    }
    void Feed(const TDecodedPacket &p, int64_t stepMs = 1)
    {
        now += stepMs;
        correlator.Feed(p, now);
    }
    int Count(Phase phase) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](auto &e) { return e.Phase == phase; }));
    }
    const TScanEvent *Last(Phase phase) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->Phase == phase)
                return &*it;
        return nullptr;
    }
    std::vector<TScanEvent> events;
    TScanCorrelator correlator;
    int64_t now = 1000000;
};

} // namespace

class tst_ScanCorrelator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threshold_data();
    void threshold();
    void slowPortsNeverAddUp();
    void repliesToOurConnectionsAreNotProbes();
    void ongoingScanUpdatesThenCloses();
    void floodKeepsTablesBoundedAndAScanBuildingUp();
    void suppressionSummaryOncePerSecond();
    void fullPortRangeCountedExactlyAndMapsReturned();
    void scanHiddenInAFloodReportedNextSecond();
};

void tst_ScanCorrelator::threshold_data()
{
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QList<int>>("flags"); // cycled over the ports
    QTest::addColumn<int>("followUp");     // flags sent back to the first port afterwards, 0 = none
    QTest::addColumn<int>("started");
    QTest::addColumn<TScanEvent::TKind>("kind");
    QTest::addColumn<int>("portCount");

    const QList<int> seven = {21, 22, 23, 25, 53, 80, 110};
    QList<int> twenty, twentyOne;
    for (int p = 2000; p < 2020; ++p)
        twenty << p;
    twentyOne = twenty;
    twentyOne << 2020;
    QList<int> threePorts;
    for (int i = 0; i < 50; ++i)
        threePorts << QList<int>{80, 443, 8080}[i % 3];
    const QList<int> syn = {P::SYN};
    QTest::newRow("7 privileged SYN") << seven << syn << 0 << 1 << Kind::Syn << 7;
    QTest::newRow("6 privileged SYN") << seven.mid(0, 6) << syn << 0 << 0 << Kind::Syn << 0;
    QTest::newRow("20 high SYN") << twenty << syn << 0 << 0 << Kind::Syn << 0;
    QTest::newRow("21 high SYN") << twentyOne << syn << 0 << 1 << Kind::Syn << 21;
    QTest::newRow("50 SYN to 3 ports") << threePorts << syn << 0 << 0 << Kind::Syn << 0;
    QTest::newRow("FIN") << seven << QList<int>{P::FIN} << 0 << 1 << Kind::Fin << 7;
    QTest::newRow("NULL") << seven << QList<int>{0} << 0 << 1 << Kind::Null << 7;
    QTest::newRow("Xmas") << seven << QList<int>{P::FIN | P::PSH | P::URG} << 0 << 1 << Kind::Xmas << 7;
    QTest::newRow("UDP") << seven << QList<int>{-1} << 0 << 1 << Kind::Udp << 7;
    QTest::newRow("SYN and FIN") << seven << QList<int>{P::SYN, P::FIN} << 0 << 1 << Kind::Mixed << 7;
    QTest::newRow("handshakes completed") << seven << syn << int(P::RST | P::ACK) << 1 << Kind::Connect << 7;
    QTest::newRow("reset after our answer") << seven << syn << int(P::RST) << 1 << Kind::Syn << 7;
    QTest::newRow("port 6 alone") << QList<int>{6} << syn << 0 << 1 << Kind::Syn << 1;
    QTest::newRow("closing packets alone")
        << seven << QList<int>{P::FIN | P::ACK, P::RST | P::ACK, P::RST} << 0 << 0 << Kind::Syn << 0;
    QTest::newRow("answers to SYN alone") << twentyOne << QList<int>{P::SYN | P::ACK} << 0 << 0 << Kind::Syn << 0;
}

void tst_ScanCorrelator::threshold()
{
    QFETCH(QList<int>, ports);
    QFETCH(QList<int>, flags);
    QFETCH(int, followUp);
    QFETCH(int, started);
    QFETCH(TScanEvent::TKind, kind);
    QFETCH(int, portCount);
    TPortSet tripwires;
    tripwires.Set(6, true);
    Fixture f({}, &tripwires);
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const int flag = flags[i % flags.size()];
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(ports[i]), flag < 0 ? 0 : static_cast<uint8_t>(flag),
                      flag < 0 ? 17 : 6));
    }
    if (followUp)
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(ports[0]), static_cast<uint8_t>(followUp)));
    f.correlator.Tick(f.now + 600); // let the update with the follow-up through
    QCOMPARE(f.Count(Phase::Started), started);
    if (!started)
        return;
    const TScanEvent *latest = f.Last(f.Count(Phase::Updated) ? Phase::Updated : Phase::Started);
    QCOMPARE(latest->Kind, kind);
    QCOMPARE(int(latest->PortCount), portCount);
    QCOMPARE(QString::fromStdString(latest->Source.ToString()), QStringLiteral("203.0.113.9"));
    QCOMPARE(latest->FirstPorts[0], uint16_t(ports[0]));
}

void tst_ScanCorrelator::slowPortsNeverAddUp()
{
    Fixture f;
    // One privileged port every 3.5 s, longer than the 3 s window.
    for (int port = 1; port <= 20; ++port)
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN), 3500);
    QCOMPARE(f.Count(Phase::Started), 0);
    // The same ports 2.5 s apart make a scan.
    for (int port = 1; port <= 7; ++port)
        f.Feed(Packet("203.0.113.10", static_cast<uint16_t>(port), P::SYN), 2500);
    QCOMPARE(f.Count(Phase::Started), 1);
}

void tst_ScanCorrelator::repliesToOurConnectionsAreNotProbes()
{
    Fixture f;
    // We connect to a server on 40 ports and ask a name server from 40 ports:
    // its SYN-ACKs, resets, FINs and answers reach 40 of our ports.
    for (uint16_t i = 0; i < 40; ++i) {
        const uint16_t ours = static_cast<uint16_t>(50000 + i);
        f.Feed(Outgoing(Packet("198.51.100.5", ours, P::SYN, 6, static_cast<uint16_t>(1 + i))));
        f.Feed(Outgoing(Packet("198.51.100.53", ours, 0, 17, 53)));
    }
    for (uint16_t i = 0; i < 40; ++i) {
        const uint16_t ours = static_cast<uint16_t>(50000 + i);
        f.Feed(Packet("198.51.100.5", ours, P::SYN | P::ACK, 6, static_cast<uint16_t>(1 + i)));
        f.Feed(Packet("198.51.100.5", ours, P::FIN | P::ACK, 6, static_cast<uint16_t>(1 + i)));
        f.Feed(Packet("198.51.100.5", ours, P::RST | P::ACK, 6, static_cast<uint16_t>(1 + i)));
        f.Feed(Packet("198.51.100.53", ours, 0, 17, 53));
    }
    f.correlator.Tick(f.now + 10000);
    QCOMPARE(f.events.size(), size_t(0));
    // The same answers without our queries are a UDP scan.
    for (uint16_t i = 0; i < 40; ++i)
        f.Feed(Packet("198.51.100.54", static_cast<uint16_t>(50000 + i), 0, 17, 53));
    QCOMPARE(f.Count(Phase::Started), 1);
    QCOMPARE(f.events[0].Kind, Kind::Udp);
}

void tst_ScanCorrelator::ongoingScanUpdatesThenCloses()
{
    Fixture f;
    // 1,000 ports over 2 s.
    for (int port = 1; port <= 1000; ++port) {
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN), 2);
        if (port % 50 == 0)
            f.correlator.Tick(f.now);
    }
    QCOMPARE(f.Count(Phase::Started), 1);
    QVERIFY(f.Count(Phase::Updated) >= 2);
    QVERIFY(f.Count(Phase::Updated) <= 5); // every 500 ms at most
    QCOMPARE(f.Count(Phase::Ended), 0);
    f.correlator.Tick(f.now + 2999);
    QCOMPARE(f.Count(Phase::Ended), 0);
    f.correlator.Tick(f.now + 3000);
    QCOMPARE(f.Count(Phase::Ended), 1);
    const TScanEvent ended = *f.Last(Phase::Ended);
    QCOMPARE(ended.PortCount, 1000u);
    QCOMPARE(ended.Id, f.events[0].Id);
    QCOMPARE(ended.LastMs - ended.FirstMs, int64_t(1998));
    QCOMPARE(QString::fromStdString(ended.PortList()), QStringLiteral("1, 2, 3, 4, 5, 6, 7, 8 ..."));
    QCOMPARE(f.correlator.TrackedSources(), 0);
    // The same source scanning again later is a new scan.
    f.now += 5000;
    for (int port = 1; port <= 7; ++port)
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN));
    QCOMPARE(f.Count(Phase::Started), 2);
    QVERIFY(f.Last(Phase::Started)->Id != ended.Id);
}

void tst_ScanCorrelator::floodKeepsTablesBoundedAndAScanBuildingUp()
{
    Fixture f;
    // A scanner halfway to the threshold...
    for (int port = 1; port <= 5; ++port)
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN));
    // ...then 200,000 spoofed sources, one probe each, in one second.
    TDecodedPacket p = Packet("10.0.0.0", 80, P::SYN);
    for (uint32_t i = 0; i < 200000; ++i) {
        p.Source.Bytes[1] = static_cast<uint8_t>(i >> 16);
        p.Source.Bytes[2] = static_cast<uint8_t>(i >> 8);
        p.Source.Bytes[3] = static_cast<uint8_t>(i);
        f.correlator.Feed(p, f.now);
    }
    QCOMPARE(f.correlator.TrackedSources(), TScanCorrelator::MaxSources);
    QCOMPARE(f.events.size(), size_t(0));
    for (int port = 6; port <= 7; ++port)
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN));
    QCOMPARE(f.Count(Phase::Started), 1);
    QCOMPARE(f.events[0].PortCount, 7u);
}

void tst_ScanCorrelator::suppressionSummaryOncePerSecond()
{
    TPortSet tripwires;
    tripwires.Set(6, true);
    Fixture f({}, &tripwires);
    f.now = 1000000 - 10; // the first packet opens a second
    // 5 s of spoofed sources hitting port 6, 100 a second.
    TDecodedPacket p = Packet("10.0.0.0", 6, P::SYN);
    uint32_t source = 0;
    for (int ms = 0; ms < 5000; ms += 10) {
        ++source;
        p.Source.Bytes[2] = static_cast<uint8_t>(source >> 8);
        p.Source.Bytes[3] = static_cast<uint8_t>(source);
        f.Feed(p, 10);
        if (ms % 100 == 0)
            f.correlator.Tick(f.now);
    }
    f.correlator.Tick(f.now + 1000);
    QCOMPARE(f.Count(Phase::Started), 5 * TSensorSettings{}.ReportsPerSecond);
    // One summary per second, each line naming the rest of that second.
    QCOMPARE(f.Count(Phase::Suppressed), 5);
    uint32_t suppressed = 0;
    int64_t previous = 0;
    for (const TScanEvent &e : f.events) {
        if (e.Phase != Phase::Suppressed)
            continue;
        QVERIFY(e.FirstMs - previous >= 1000 || previous == 0);
        previous = e.FirstMs;
        suppressed += e.Count;
    }
    QCOMPARE(suppressed, 500u - 5u * TSensorSettings{}.ReportsPerSecond);
}

void tst_ScanCorrelator::fullPortRangeCountedExactlyAndMapsReturned()
{
    TSensorSettings settings;
    settings.ReportsPerSecond = 1000;
    Fixture f(settings);
    // More concurrent big scans than port maps; the first is sent twice
    // (a retransmitting scanner) and must still count each port once.
    const int scanners = TScanCorrelator::PortMaps + 8;
    for (int round = 0; round < 2; ++round)
        for (int port = 1; port <= 65535; ++port)
            f.correlator.Feed(Packet("203.0.113.1", static_cast<uint16_t>(port), P::SYN), f.now + port / 100);
    for (int s = 1; s < scanners; ++s) {
        TDecodedPacket p = Packet("203.0.114.0", 0, P::SYN);
        p.Source.Bytes[3] = static_cast<uint8_t>(s);
        for (int port = 1; port <= 100; ++port) {
            p.DestinationPort = static_cast<uint16_t>(port);
            f.correlator.Feed(p, f.now + 700);
        }
    }
    QCOMPARE(f.correlator.FreePortMaps(), 0);
    f.correlator.Tick(f.now + 5000);
    QCOMPARE(f.Count(Phase::Ended), scanners);
    for (const TScanEvent &e : f.events) {
        if (e.Phase != Phase::Ended)
            continue;
        QCOMPARE(e.PortCount, e.Source == Addr("203.0.113.1") ? 65535u : 100u);
    }
    QCOMPARE(f.correlator.FreePortMaps(), TScanCorrelator::PortMaps);
    QCOMPARE(f.correlator.TrackedSources(), 0);
}

void tst_ScanCorrelator::scanHiddenInAFloodReportedNextSecond()
{
    TPortSet tripwires;
    tripwires.Set(6, true);
    Fixture f({}, &tripwires);
    f.now = 2000000;
    // 2,000 spoofed sources on port 6 use up this second's reports; a real
    // scan of 7 ports comes in the middle of them.
    TDecodedPacket p = Packet("10.0.0.0", 6, P::SYN);
    for (uint32_t i = 0; i < 2000; ++i) {
        p.Source.Bytes[2] = static_cast<uint8_t>(i >> 8);
        p.Source.Bytes[3] = static_cast<uint8_t>(i);
        f.correlator.Feed(p, f.now + i / 4);
        if (i == 1000)
            for (int port = 1; port <= 7; ++port)
                f.correlator.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN), f.now + i / 4);
    }
    QCOMPARE(f.Count(Phase::Started), TSensorSettings{}.ReportsPerSecond);
    f.correlator.Tick(f.now + 1001);
    QCOMPARE(f.Count(Phase::Suppressed), 1);
    QCOMPARE(f.Last(Phase::Suppressed)->Count, 2001u - uint32_t(TSensorSettings{}.ReportsPerSecond));
    // Next second: the scan, and none of the lone touches.
    QCOMPARE(f.Count(Phase::Started), TSensorSettings{}.ReportsPerSecond + 1);
    QCOMPARE(f.Last(Phase::Started)->Source, Addr("203.0.113.9"));
    QCOMPARE(f.Last(Phase::Started)->PortCount, 7u);
}

QTEST_GUILESS_MAIN(tst_ScanCorrelator)
#include "tst_scancorrelator.moc"
