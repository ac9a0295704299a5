/*
 * Unit tests for the scan correlator, driven only by hand-built decoded packets and a clock the
 * test owns, with no capture or sockets. Packet and Outgoing build probes and our answers to them.
 * A Fixture owns a correlator whose sink appends every event to a vector; its Feed, Refuse and
 * Wait move the fixture's millisecond clock before calling the correlator's Feed or Tick. Each
 * slot feeds a pattern, ticks far enough ahead for the relevant windows to pass, then checks the
 * recorded events by phase: thresholds, kinds and shapes, traffic that must stay quiet, and how
 * tables, reports and summaries stay bounded under spoofed floods. Time-driven events appear only
 * once a Tick reaches their deadline.
 */
#include <QTest>

#include <vector>

#include "sensor/TPortSet.h"
#include "sensor/TScanCorrelator.h"

using P = TPacketDecoder;
using Phase = TScanEvent::TPhase;
using Kind = TScanEvent::TKind;
using S = TDecodedPacket::TStatus;

// Needed so the enums can be data-table columns read back with QFETCH.
Q_DECLARE_METATYPE(TScanEvent::TKind)
Q_DECLARE_METATYPE(TDecodedPacket::TStatus)

// A flags value of the threshold table with this bit is a SYN with the
// options an operating system adds (connect()).
constexpr int kStackOptions = 0x100;

namespace {

// Only called with literal IPv4 or IPv6 text; the boolean that Parse returns is not checked here.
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
    p.Status = S::Ok;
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
    // The sink lambda captures this, so a Fixture must stay where it was built; a copy would still
    // report into the original's vector. events is declared before correlator, so the vector
    // exists before the correlator that fills it is constructed.
    explicit Fixture(TSensorSettings settings = {}, const TPortSet *tripwires = nullptr)
        : correlator(
              settings, 42, [this](const TScanEvent &e) { events.push_back(e); }, tripwires)
    {
    }
    // The clock moves before each packet, so packets sent with the default step land 1 ms apart. A
    // step of 0 puts the packet at the same instant as the one before it.
    void Feed(const TDecodedPacket &p, int64_t stepMs = 1)
    {
        now += stepMs;
        correlator.Feed(p, now);
    }
    // Our reset answering src's probe of port: the port is closed.
    void Refuse(const char *src, uint16_t port, const char *dst = "192.0.2.1", bool local = false)
    {
        // The probe is built first and then turned around, giving an RST+ACK from dst:port back to
        // src:40000. local sets the packet's Local flag, which ownTrafficIsNeverAProbe uses for
        // traffic between our own addresses.
        TDecodedPacket reset = Outgoing(Packet(src, port, P::RST | P::ACK, 6, 40000, dst));
        reset.Local = local;
        // Step 0 makes the reset carry the probe's own timestamp.
        Feed(reset, 0);
    }
    // Moves the clock in steps of at most a second, as the capture thread does.
    void Wait(int64_t ms)
    {
        // Example: Wait(3500) from 1,000,000 ticks at 1,001,000, 1,002,000, 1,003,000 and
        // 1,003,500. Wait(0) ticks nothing.
        for (const int64_t end = now + ms; now < end;) {
            now = std::min(end, now + 1000);
            correlator.Tick(now);
        }
    }
    // Returns copies in arrival order, so they stay valid after more events arrive.
    std::vector<TScanEvent> Of(Phase phase) const
    {
        std::vector<TScanEvent> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](auto &e) { return e.Phase == phase; });
        return found;
    }
    int Count(Phase phase) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](auto &e) { return e.Phase == phase; }));
    }
    // Walks from the end, so it returns the most recent event of the phase, or null. The pointer
    // points into events and becomes invalid once a later event is pushed.
    const TScanEvent *Last(Phase phase) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->Phase == phase)
                return &*it;
        return nullptr;
    }
    // Every event from the sink, in the order the correlator emitted it.
    std::vector<TScanEvent> events;
    TScanCorrelator correlator;
    // Clock in ms passed to each Feed and Tick. Tests may set it or add to it directly between
    // calls.
    int64_t now = 1000000;
};

} // namespace

// Each slot builds its own Fixture, and most build their own tripwire set, so no correlator state
// carries over from one slot to the next.
class tst_ScanCorrelator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threshold_data();
    void threshold();
    void headerHidingProbesAreEnoughAlone_data();
    void headerHidingProbesAreEnoughAlone();
    void unsolicitedAcks_data();
    void unsolicitedAcks();
    void repliesToOurConnectionsAreNotProbes();
    void ownTrafficIsNeverAProbe_data();
    void ownTrafficIsNeverAProbe();
    void ongoingScanUpdatesThenCloses();
    void slowTier_data();
    void slowTier();
    void slowScanKeptThroughAFlood();
    void sweeps_data();
    void sweeps();
    void sweepsBeyondTheSetsStillCount();
    void distributed_data();
    void distributed();
    void floodKeepsTablesBoundedAndAScanBuildingUp();
    void scanBuildingUpSurvivesAFlood_data();
    void scanBuildingUpSurvivesAFlood();
    void suppressionSummaryOncePerSecond();
    void fullPortRangeCountedExactlyAndMapsReturned();
    void scanInAFloodReportedAtOnce();
    void memoryFixedAtStart();
    void probeDigest_data();
    void probeDigest();
    void probeDigestOncePerIntervalAndBoundedInAFlood();
};

// Each row feeds one probe per entry of ports from a single source and says how many Started
// events to expect, plus the kind and port count of the latest report. The pairs 6/7 privileged
// ports and 20/21 high ports straddle the two thresholds.
void tst_ScanCorrelator::threshold_data()
{
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QList<int>>("flags"); // cycled over the ports
    QTest::addColumn<int>("followUp");     // flags sent back to the first port afterwards, 0 = none
    QTest::addColumn<int>("started");
    QTest::addColumn<TScanEvent::TKind>("kind");
    QTest::addColumn<int>("portCount");

    // Seven distinct ports below 1024; seven.mid(0, 6) drops the last one.
    const QList<int> seven = {21, 22, 23, 25, 53, 80, 110};
    QList<int> twenty, twentyOne;
    for (int p = 2000; p < 2020; ++p)
        twenty << p;
    twentyOne = twenty;
    twentyOne << 2020;
    QList<int> threePorts;
    // 50 probes that cover only 3 distinct ports, repeating 80, 443, 8080.
    for (int i = 0; i < 50; ++i)
        threePorts << QList<int>{80, 443, 8080}[i % 3];
    // A flags value of -1 stands for a UDP datagram. Flags with kStackOptions set stand for a SYN
    // sent by connect().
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
    // A follow-up RST+ACK or a bare ACK after the SYNs turns the kind into Connect. A bare RST
    // (495) leaves it as Syn.
    QTest::newRow("handshakes completed") << seven << syn << int(P::RST | P::ACK) << 1 << Kind::Connect << 7;
    QTest::newRow("handshake's last ACK") << seven << syn << int(P::ACK) << 1 << Kind::Connect << 7;
    QTest::newRow("SYN of connect()") << seven << QList<int>{P::SYN | kStackOptions} << 0 << 1 << Kind::Connect << 7;
    // Port 6 is a trip-wire in threshold(): a single SYN there is a scan (496), but a lone UDP
    // datagram or ACK is not.
    QTest::newRow("UDP to trip-wire port 6") << QList<int>{6} << QList<int>{-1} << 0 << 0 << Kind::Udp << 0;
    QTest::newRow("ACK to trip-wire port 6") << QList<int>{6} << QList<int>{P::ACK} << 0 << 0 << Kind::Ack << 0;
    QTest::newRow("ACK, 8 privileged ports")
        << seven + QList<int>{111} << QList<int>{P::ACK} << 0 << 1 << Kind::Ack << 8;
    QTest::newRow("ACK, 7 privileged ports") << seven << QList<int>{P::ACK} << 0 << 0 << Kind::Ack << 0;
    QTest::newRow("Maimon, 8 privileged ports")
        << seven + QList<int>{111} << QList<int>{P::FIN | P::ACK} << 0 << 1 << Kind::Maimon << 8;
    QTest::newRow("reset after our answer") << seven << syn << int(P::RST) << 1 << Kind::Syn << 7;
    QTest::newRow("port 6 alone") << QList<int>{6} << syn << 0 << 1 << Kind::Syn << 1;
    // Closing packets, and SYN+ACK answers sent to us, never count as probes even across 21 ports.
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
    // Flags cycle over the ports. In the "SYN and FIN" row, ports 21, 23, 25, 80 get SYN and ports
    // 22, 53, 110 get FIN.
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const int flag = flags[i % flags.size()];
        // A negative flag becomes protocol 17 with no TCP flags. Otherwise the cast keeps the low
        // 8 bits, so the 0x100 of kStackOptions never reaches TcpFlags.
        TDecodedPacket p = Packet("203.0.113.9", static_cast<uint16_t>(ports[i]),
                                  flag < 0 ? 0 : static_cast<uint8_t>(flag), flag < 0 ? 17 : 6);
        // The flag > 0 test matters because -1 has every bit set, including 0x100. Without it a
        // UDP row would also get 20 option bytes.
        p.TcpOptionBytes = (flag > 0 && (flag & kStackOptions)) ? 20 : 0;
        f.Feed(p);
    }
    // The follow-up goes to the first port, after every probe has been fed.
    if (followUp)
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(ports[0]), static_cast<uint8_t>(followUp)));
    // Also flushes any report the threshold already triggered; the 600 ms stays well under the 3 s
    // close window seen in ongoingScanUpdatesThenCloses.
    f.correlator.Tick(f.now + 600); // let the update with the follow-up through
    QCOMPARE(f.Count(Phase::Started), started);
    // One source never exceeds the default report rate, so nothing may be summed up.
    QCOMPARE(f.Count(Phase::Suppressed), 0);
    if (!started)
        return;
    // Reads the newest state: the last Updated if there is one, otherwise Started. That is how a
    // follow-up that changed the kind to Connect becomes visible.
    const TScanEvent *latest = f.Last(f.Count(Phase::Updated) ? Phase::Updated : Phase::Started);
    QCOMPARE(latest->Kind, kind);
    QCOMPARE(int(latest->PortCount), portCount);
    QCOMPARE(QString::fromStdString(latest->Source.ToString()), QStringLiteral("203.0.113.9"));
    // FirstPorts keeps arrival order, so its first entry is the first port probed.
    QCOMPARE(latest->FirstPorts[0], uint16_t(ports[0]));
}

void tst_ScanCorrelator::repliesToOurConnectionsAreNotProbes()
{
    // Our outgoing SYNs and queries come first, so the later answers match them.
    Fixture f;
    // We connect to a server on 40 ports and ask a name server from 40 ports:
    // its SYN-ACKs, resets, FINs and answers reach 40 of our ports.
    for (uint16_t i = 0; i < 40; ++i) {
        // Our ports are 50000 to 50039. Outgoing turns each packet into one sent from that port of
        // ours to the server's port 1+i, or to port 53 of the name server.
        const uint16_t ours = static_cast<uint16_t>(50000 + i);
        f.Feed(Outgoing(Packet("198.51.100.5", ours, P::SYN, 6, static_cast<uint16_t>(1 + i))));
        f.Feed(Outgoing(Packet("198.51.100.53", ours, 0, 17, 53)));
    }
    for (uint16_t i = 0; i < 40; ++i) {
        const uint16_t ours = static_cast<uint16_t>(50000 + i);
        // Each answer comes from the port we connected to and goes to our port.
        f.Feed(Packet("198.51.100.5", ours, P::SYN | P::ACK, 6, static_cast<uint16_t>(1 + i)));
        f.Feed(Packet("198.51.100.5", ours, P::ACK, 6, static_cast<uint16_t>(1 + i)));
        f.Feed(Packet("198.51.100.5", ours, P::FIN | P::ACK, 6, static_cast<uint16_t>(1 + i)));
        f.Feed(Packet("198.51.100.5", ours, P::RST | P::ACK, 6, static_cast<uint16_t>(1 + i)));
        f.Feed(Packet("198.51.100.53", ours, 0, 17, 53));
    }
    // Ticking 10 s ahead lets every window pass, and still nothing may be reported.
    f.correlator.Tick(f.now + 10000);
    QCOMPARE(f.events.size(), size_t(0));
    // The same answers without our queries are a UDP scan.
    for (uint16_t i = 0; i < 40; ++i)
        f.Feed(Packet("198.51.100.54", static_cast<uint16_t>(50000 + i), 0, 17, 53));
    // Expected before any Tick: the start is reported from Feed itself once the count crosses the
    // threshold.
    QCOMPARE(f.Count(Phase::Started), 1);
    QCOMPARE(f.events[0].Kind, Kind::Udp);
}

void tst_ScanCorrelator::ongoingScanUpdatesThenCloses()
{
    // Default settings, so the close window checked below is the default one.
    Fixture f;
    // 1,000 ports over 2 s.
    for (int port = 1; port <= 1000; ++port) {
        // A 2 ms step puts port 1 at now+2 and port 1000 at now+2000, a span of 1998 ms (checked
        // below).
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN), 2);
        // A Tick every 50 ports (100 ms) gives the correlator its chances to send updates. The
        // test expects 2 to 5 of them over the 2 s, never more than one per 500 ms.
        if (port % 50 == 0)
            f.correlator.Tick(f.now);
    }
    QCOMPARE(f.Count(Phase::Started), 1);
    QVERIFY(f.Count(Phase::Updated) >= 2);
    QVERIFY(f.Count(Phase::Updated) <= 5); // every 500 ms at most
    QCOMPARE(f.Count(Phase::Ended), 0);
    // With default settings the scan stays open 2999 ms after its last packet and closes at 3000
    // ms.
    f.correlator.Tick(f.now + 2999);
    QCOMPARE(f.Count(Phase::Ended), 0);
    f.correlator.Tick(f.now + 3000);
    QCOMPARE(f.Count(Phase::Ended), 1);
    const TScanEvent ended = *f.Last(Phase::Ended);
    QCOMPARE(ended.PortCount, 1000u);
    QCOMPARE(ended.Id, f.events[0].Id);
    QCOMPARE(ended.LastMs - ended.FirstMs, int64_t(1998));
    // Only the first eight ports are listed, followed by "...".
    QCOMPARE(QString::fromStdString(ended.PortList()), QStringLiteral("1, 2, 3, 4, 5, 6, 7, 8 ..."));
    // Closing the scan also frees its source entry.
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
    // No tripwires here, so a single SYN to port 80 is not enough to report anything.
    Fixture f;
    // A scanner halfway to the threshold...
    for (int port = 1; port <= 5; ++port)
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN));
    // ...then 200,000 spoofed sources, one probe each, in one second.
    TDecodedPacket p = Packet("10.0.0.0", 80, P::SYN);
    // All 200,000 packets share one timestamp and skip Fixture::Feed, so the clock does not move.
    for (uint32_t i = 0; i < 200000; ++i) {
        // Byte 0 stays 10 and bytes 1 to 3 come from i. Example: i = 70000 gives 10.1.17.112.
        p.Source.Bytes[1] = static_cast<uint8_t>(i >> 16);
        p.Source.Bytes[2] = static_cast<uint8_t>(i >> 8);
        p.Source.Bytes[3] = static_cast<uint8_t>(i);
        f.correlator.Feed(p, f.now);
    }
    // The table holds at most MaxSources entries, and one SYN per source is not enough to report
    // anything.
    QCOMPARE(f.correlator.TrackedSources(), TScanCorrelator::MaxSources);
    QCOMPARE(f.events.size(), size_t(0));
    // The scanner's entry survived the flood: ports 6 and 7 complete it, and all 7 ports are
    // counted.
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
    // Feed adds 10 ms before the first packet, so that packet lands exactly on 1,000,000.
    f.now = 1000000 - 10; // the first packet opens a second
    // 5 s of spoofed sources hitting port 6, 100 a second.
    TDecodedPacket p = Packet("10.0.0.0", 6, P::SYN);
    uint32_t source = 0;
    for (int ms = 0; ms < 5000; ms += 10) {
        ++source;
        p.Source.Bytes[2] = static_cast<uint8_t>(source >> 8);
        p.Source.Bytes[3] = static_cast<uint8_t>(source);
        f.Feed(p, 10);
        // Ticks every 100 ms of simulated time let each second's summary go out.
        if (ms % 100 == 0)
            f.correlator.Tick(f.now);
    }
    // The final Tick a second later flushes the fifth second's summary.
    f.correlator.Tick(f.now + 1000);
    // One-packet sources leave part of each second's reports to scans that touch more.
    const int perSecond = TSensorSettings{}.OnePortReports();
    // OnePortReports is below ReportsPerSecond, keeping part of each second's reports for bigger
    // scans.
    QVERIFY(perSecond < TSensorSettings{}.ReportsPerSecond);
    // Each of the 5 seconds reports exactly OnePortReports single-port sources and nothing more.
    QCOMPARE(f.Count(Phase::Started), 5 * perSecond);
    // One summary per second, each line naming the rest of that second.
    QCOMPARE(f.Count(Phase::Suppressed), 5);
    uint32_t suppressed = 0;
    int64_t previous = 0;
    for (const TScanEvent &e : f.events) {
        if (e.Phase != Phase::Suppressed)
            continue;
        // Consecutive summaries lie at least 1000 ms apart; previous == 0 lets the first one
        // through.
        QVERIFY(e.FirstMs - previous >= 1000 || previous == 0);
        previous = e.FirstMs;
        suppressed += e.Count;
    }
    // Every probe is either reported or summed up: 500 in total, minus the reported ones.
    QCOMPARE(suppressed, 500u - 5u * static_cast<uint32_t>(perSecond));
    // The counters the program shows say the same.
    QCOMPARE(f.correlator.Counters().Suppressed, uint64_t(suppressed));
    QCOMPARE(f.correlator.Counters().Reported, uint64_t(5 * perSecond));
}

void tst_ScanCorrelator::fullPortRangeCountedExactlyAndMapsReturned()
{
    TSensorSettings settings;
    // A high rate keeps the report limit from hiding any of the scans.
    settings.ReportsPerSecond = 1000;
    Fixture f(settings);
    // More concurrent big scans than port maps; the first is sent twice
    // (a retransmitting scanner) and must still count each port once.
    const int scanners = TScanCorrelator::PortMaps + 8;
    // Two rounds over all 65535 ports, each spread over 655 ms by port / 100. The second round
    // repeats the first one's timestamps.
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
    // All port maps are in use while the scans are open.
    QCOMPARE(f.correlator.FreePortMaps(), 0);
    f.correlator.Tick(f.now + 5000);
    // Five seconds later every scan has closed, each with an Ended event.
    QCOMPARE(f.Count(Phase::Ended), scanners);
    for (const TScanEvent &e : f.events) {
        if (e.Phase != Phase::Ended)
            continue;
        // The big scan counts 65535 even though it sent 131070 packets.
        QCOMPARE(e.PortCount, e.Source == Addr("203.0.113.1") ? 65535u : 100u);
    }
    // Closing the scans returns every port map and frees every source.
    QCOMPARE(f.correlator.FreePortMaps(), TScanCorrelator::PortMaps);
    QCOMPARE(f.correlator.TrackedSources(), 0);
}

void tst_ScanCorrelator::scanInAFloodReportedAtOnce()
{
    TPortSet tripwires;
    tripwires.Set(6, true);
    Fixture f({}, &tripwires);
    // Sets the clock directly; Fixture::Feed is not used here.
    f.now = 2000000;
    // 2,000 spoofed sources on port 6 use up what one-packet sources may
    // take of this second's reports; a real scan of 7 ports comes in the
    // middle of them and is reported at its seventh port, not a second later.
    TDecodedPacket p = Packet("10.0.0.0", 6, P::SYN);
    int64_t seventhPortMs = 0;
    // Four spoofed sources per millisecond, i / 4, spread 2000 packets over 500 ms.
    for (uint32_t i = 0; i < 2000; ++i) {
        p.Source.Bytes[2] = static_cast<uint8_t>(i >> 8);
        p.Source.Bytes[3] = static_cast<uint8_t>(i);
        f.correlator.Feed(p, f.now + i / 4);
        // After the 1001st spoofed source, ports 11 to 17 arrive at now+470 through now+590 in 20
        // ms steps. So seventhPortMs is now+590 and the scan spans 120 ms.
        if (i == 1000)
            for (int port = 11; port <= 17; ++port) {
                seventhPortMs = f.now + i / 4 + port * 20;
                f.correlator.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN), seventhPortMs);
            }
    }
    const int onePort = TSensorSettings{}.OnePortReports();
    // The flood gets its share of one-port reports, and the real scan gets one more on top of it.
    QCOMPARE(f.Count(Phase::Started), onePort + 1);
    const TScanEvent *scan = nullptr;
    for (const TScanEvent &e : f.events)
        if (e.Phase == Phase::Started && e.Source == Addr("203.0.113.9"))
            scan = &e;
    QVERIFY(scan);
    QCOMPARE(scan->PortCount, 7u);
    // The report carries the time of the packet that crossed the threshold, not the time of a
    // later Tick.
    QCOMPARE(scan->ReportMs, seventhPortMs);
    QVERIFY(scan->ReportMs - scan->FirstMs <= 200);
    // Once past the second, one summary covers every spoofed source that was not reported.
    f.correlator.Tick(f.now + 1001);
    QCOMPARE(f.Count(Phase::Suppressed), 1);
    QCOMPARE(f.Last(Phase::Suppressed)->Count, 2000u - uint32_t(onePort));
    // The lone touches stay in their summary.
    QCOMPARE(f.Count(Phase::Started), onePort + 1);
}

void tst_ScanCorrelator::headerHidingProbesAreEnoughAlone_data()
{
    QTest::addColumn<TDecodedPacket::TStatus>("status");
    QTest::addColumn<TScanEvent::TKind>("kind");
    // One such packet alone starts a scan of the given kind even though its ports are unknown.
    QTest::newRow("fragment hiding its header") << S::HiddenHeader << Kind::Fragment;
    QTest::newRow("IPv6 chain past the walk limit") << S::LongChain << Kind::Evasive;
}

void tst_ScanCorrelator::headerHidingProbesAreEnoughAlone()
{
    QFETCH(TDecodedPacket::TStatus, status);
    QFETCH(TScanEvent::TKind, kind);
    Fixture f;
    // An IPv6 packet with zero ports and PortsKnown false, as the decoder leaves it when the
    // header cannot be read.
    TDecodedPacket p = Packet("2001:db8::9", 0, 0, 6, 0, "2001:db8::1");
    p.Status = status;
    p.PortsKnown = false;
    f.Feed(p);
    QCOMPARE(f.Count(Phase::Started), 1);
    QCOMPARE(f.events[0].Kind, kind);
    QCOMPARE(f.events[0].Source, Addr("2001:db8::9"));
    QCOMPARE(f.events[0].Destination, Addr("2001:db8::1"));
    // Not counted for the evasion, the status the decoder gives a broken packet.
    Fixture broken;
    p.Status = S::Malformed;
    broken.Feed(p);
    QCOMPARE(broken.events.size(), size_t(0));
}

void tst_ScanCorrelator::unsolicitedAcks_data()
{
    QTest::addColumn<int>("sourcePort");
    QTest::addColumn<int>("firstPort");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("weAccept"); // we answered SYNs on those ports before
    QTest::addColumn<int>("started");
    QTest::addColumn<TScanEvent::TKind>("kind");
    // An ACK or FIN+ACK scan comes from one ephemeral source port to many ports. Expected quiet:
    // traffic from port 443 to our ephemeral range (like stale connections), ACKs to ports that
    // answered SYNs with SYN+ACK, and many ACKs to a single port.
    const int ack = P::ACK, finAck = P::FIN | P::ACK;
    QTest::newRow("ACK scan") << 41000 << 1 << 100 << ack << false << 1 << Kind::Ack;
    QTest::newRow("Maimon scan") << 41000 << 1 << 100 << finAck << false << 1 << Kind::Maimon;
    QTest::newRow("ACK scan of high ports") << 41000 << 2000 << 100 << ack << false << 1 << Kind::Ack;
    QTest::newRow("forgotten connections: ACKs to our ephemeral ports")
        << 443 << 40000 << 100 << ack << false << 0 << Kind::Ack;
    QTest::newRow("forgotten connections: FIN+ACKs to our ephemeral ports")
        << 443 << 40000 << 100 << finAck << false << 0 << Kind::Ack;
    QTest::newRow("ACKs to ports we accept connections on") << 41000 << 1 << 100 << ack << true << 0 << Kind::Ack;
    QTest::newRow("retransmitted ACKs to one port") << 41000 << 22 << 1 << ack << false << 0 << Kind::Ack;
}

void tst_ScanCorrelator::unsolicitedAcks()
{
    QFETCH(int, sourcePort);
    QFETCH(int, firstPort);
    QFETCH(int, ports);
    QFETCH(int, flags);
    QFETCH(bool, weAccept);
    QFETCH(int, started);
    QFETCH(TScanEvent::TKind, kind);
    Fixture f;
    for (int i = 0; i < ports; ++i) {
        const auto port = static_cast<uint16_t>(firstPort + i);
        // For weAccept, we first send SYN+ACK from each of these ports to another peer, so they
        // count as ports we accept connections on.
        if (weAccept)
            f.Feed(Outgoing(Packet("198.51.100.7", port, P::SYN | P::ACK, 6, 50000)));
    }
    // Each port three times, as a retransmitting peer sends them.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < (ports == 1 ? 100 : ports); ++i)
            f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(firstPort + i % ports), static_cast<uint8_t>(flags), 6,
                          static_cast<uint16_t>(sourcePort)));
    f.correlator.Tick(f.now + 10000);
    QCOMPARE(f.Count(Phase::Started), started);
    if (!started)
        return;
    const TScanEvent ended = *f.Last(Phase::Ended);
    QCOMPARE(ended.Kind, kind);
    // PortCount counts distinct ports, not the three copies of each.
    QCOMPARE(ended.PortCount, uint32_t(ports));
}

void tst_ScanCorrelator::ownTrafficIsNeverAProbe_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("accepted"); // we answer with SYN+ACK and the handshake completes
    QTest::addColumn<bool>("refused");  // we answer with a reset
    QTest::addColumn<int>("started");
    // Only the row where we answer with resets expects a report, covering all 30 ports.
    QTest::newRow("name look-ups and other datagrams to ourselves") << 17 << false << false << 0;
    QTest::newRow("connections to our own services") << 6 << true << false << 0;
    QTest::newRow("SYNs still unanswered") << 6 << false << false << 0;
    QTest::newRow("our own probes of closed ports") << 6 << false << true << 1;
}

void tst_ScanCorrelator::ownTrafficIsNeverAProbe()
{
    QFETCH(int, protocol);
    QFETCH(bool, accepted);
    QFETCH(bool, refused);
    QFETCH(int, started);
    Fixture f;
    // We are both ends of every packet, and each one is marked Local.
    const char *const us = "192.0.2.1";
    for (uint16_t port = 1; port <= 30; ++port) {
        // The probe goes from 45000+port to port. Its outgoing copy is fed first, then the
        // incoming one, as both directions of traffic between our own addresses.
        TDecodedPacket p = Packet(us, port, protocol == 6 ? P::SYN : 0, static_cast<uint8_t>(protocol),
                                  static_cast<uint16_t>(45000 + port), us);
        p.Local = true;
        f.Feed(Outgoing(p));
        f.Feed(p);
        if (accepted) {
            // Our SYN+ACK from the port, then the client's ACK that completes the handshake.
            TDecodedPacket answer =
                Outgoing(Packet(us, port, P::SYN | P::ACK, 6, static_cast<uint16_t>(45000 + port), us));
            answer.Local = true;
            f.Feed(answer);
            TDecodedPacket last = Packet(us, port, P::ACK, 6, static_cast<uint16_t>(45000 + port), us);
            last.Local = true;
            f.Feed(last);
        }
        // Our reset makes each port a refused one; only this row expects a scan.
        if (refused)
            f.Refuse(us, port, us, true);
    }
    f.correlator.Tick(f.now + 10000);
    QCOMPARE(f.Count(Phase::Started), started);
    if (started)
        QCOMPARE(f.Last(Phase::Ended)->PortCount, 30u);
}

void tst_ScanCorrelator::slowTier_data()
{
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("handshakes"); // each probe a completed connection
    QTest::addColumn<int>("portCount");   // of the slow scan, 0 = none reported
    const QList<int> seven = {21, 22, 23, 25, 53, 80, 110};
    QList<int> twentyOne, sameThree;
    for (int p = 2000; p <= 2020; ++p)
        twentyOne << p;
    for (int i = 0; i < 240; ++i)
        sameThree << QList<int>{80, 443, 8080}[i % 3];
    QTest::newRow("7 privileged ports 15 s apart") << seven << 15000 << false << 7;
    // 3.5 s gaps exceed the 3000 ms close window, so even this scan is slow; 61-minute gaps are
    // too far apart to join.
    QTest::newRow("7 privileged ports 3.5 s apart") << seven << 3500 << false << 7;
    QTest::newRow("21 high ports 20 s apart") << twentyOne << 20000 << false << 21;
    QTest::newRow("6 privileged ports 15 s apart") << seven.mid(0, 6) << 15000 << false << 0;
    QTest::newRow("3 ports again and again for an hour") << sameThree << 15000 << false << 0;
    QTest::newRow("7 ports 15 s apart, each a connection") << seven << 15000 << true << 0;
    QTest::newRow("7 ports 61 minutes apart") << seven << 61 * 60000 << false << 0;
}

void tst_ScanCorrelator::slowTier()
{
    QFETCH(QList<int>, ports);
    QFETCH(int, gapMs);
    QFETCH(bool, handshakes);
    QFETCH(int, portCount);
    Fixture f;
    for (const int port : ports) {
        // The wait comes before each probe, so the first probe also waits gapMs.
        f.Wait(gapMs);
        f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN), 0);
        // The ACK 1 ms later completes a handshake; that row expects nothing.
        if (handshakes)
            f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::ACK), 1);
    }
    // Four seconds of quiet pass the 3000 ms close window of the last probe.
    f.Wait(4000); // the last probe goes quiet and reaches the slow tier
    QCOMPARE(f.Count(Phase::Started), portCount ? 1 : 0);
    if (!portCount)
        return;
    const TScanEvent started = f.Of(Phase::Started)[0];
    // A slow scan is reported once, with every port it gathered, and its summary says "slow".
    QVERIFY(started.Slow);
    QCOMPARE(started.Kind, Kind::Syn);
    QCOMPARE(started.PortCount, uint32_t(portCount));
    QCOMPARE(started.FirstPorts[0], uint16_t(ports[0]));
    QCOMPARE(QString::fromStdString(started.Summary()), QStringLiteral("slow SYN scan, %1 ports").arg(portCount));
    // Closed with its totals once quiet for the slow window.
    f.Wait(TSensorSettings{}.SlowWindowMs - 5000);
    QCOMPARE(f.Count(Phase::Ended), 0);
    f.Wait(5000);
    QCOMPARE(f.Count(Phase::Ended), 1);
    QCOMPARE(f.Last(Phase::Ended)->Id, started.Id);
    // The closed slow scan leaves no entry in the slow tier.
    QCOMPARE(f.correlator.SlowSources(), 0);
}

void tst_ScanCorrelator::slowScanKeptThroughAFlood()
{
    Fixture f;
    // A probe every 15 s; between two of them 20,000 spoofed sources, each
    // once to a random privileged port, go quiet and reach the slow tier too.
    uint32_t spoofed = 0;
    for (uint16_t port = 1; port <= 7; ++port) {
        // One probe per round, to ports 1 to 7.
        f.Feed(Packet("203.0.113.9", port, P::SYN), 0);
        TDecodedPacket p = Packet("10.0.0.0", 0, P::SYN);
        // The alternating step of 0 and 1 ms moves the clock 10 s per round; with Wait(5000) each
        // round takes 15 s.
        for (int i = 0; i < 20000; ++i, ++spoofed) {
            p.Source.Bytes[1] = static_cast<uint8_t>(spoofed >> 16);
            p.Source.Bytes[2] = static_cast<uint8_t>(spoofed >> 8);
            p.Source.Bytes[3] = static_cast<uint8_t>(spoofed);
            // Spreads the spoofed probes over ports 1 to 1023.
            p.DestinationPort = static_cast<uint16_t>(1 + (spoofed * 7919) % 1023);
            f.Feed(p, i % 2);
        }
        f.Wait(5000);
        // Both tables stay within their bounds after every round.
        QVERIFY(f.correlator.TrackedSources() <= TScanCorrelator::MaxSources);
        QVERIFY(f.correlator.SlowSources() <= TSlowTier::MaxEntries);
    }
    // Only the real scanner is reported, as a slow scan of 7 ports.
    QCOMPARE(f.Count(Phase::Started), 1);
    QVERIFY(f.events[0].Slow);
    QCOMPARE(f.events[0].Source, Addr("203.0.113.9"));
    QCOMPARE(f.events[0].PortCount, 7u);
}

void tst_ScanCorrelator::sweeps_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QString>("summary"); // of the closing event, empty = nothing reported
    QList<int> hundred;
    for (int p = 1; p <= 100; ++p)
        hundred << p;
    // One port to many addresses is a sweep. Port 22 reaches it at 7 addresses, port 80 is
    // reported at 64, and port 8080 at 20 addresses is not. 100 ports on 2 addresses is a port
    // scan instead.
    QTest::newRow("port 80 across 64 addresses") << 64 << QList<int>{80} << "SYN sweep of port 80, 64 addresses";
    QTest::newRow("port 22 across 7 addresses") << 7 << QList<int>{22} << "SYN sweep of port 22, 7 addresses";
    QTest::newRow("port 8080 across 20 addresses") << 20 << QList<int>{8080} << "";
    QTest::newRow("ports 22 and 80 across 30 addresses")
        << 30 << QList<int>{22, 80} << "SYN sweep of 2 ports, 30 addresses";
    QTest::newRow("100 ports of 2 addresses") << 2 << hundred << "SYN scan, 100 ports";
}

void tst_ScanCorrelator::sweeps()
{
    QFETCH(int, addresses);
    QFETCH(QList<int>, ports);
    QFETCH(QString, summary);
    Fixture f;
    for (int a = 1; a <= addresses; ++a) {
        const QByteArray address = QByteArray("10.8.0.") + QByteArray::number(a);
        for (const int port : ports)
            f.Feed(Packet("203.0.113.9", static_cast<uint16_t>(port), P::SYN, 6, 40000, address.constData()));
    }
    f.correlator.Tick(f.now + 10000);
    QCOMPARE(f.Count(Phase::Started), summary.isEmpty() ? 0 : 1);
    if (summary.isEmpty())
        return;
    const TScanEvent ended = *f.Last(Phase::Ended);
    QCOMPARE(QString::fromStdString(ended.Summary()), summary);
    QCOMPARE(ended.AddressCount, uint32_t(addresses));
    // Closing the sweep returns its sweep set.
    QCOMPARE(f.correlator.FreeSweepSets(), TScanCorrelator::SweepSets);
}

void tst_ScanCorrelator::sweepsBeyondTheSetsStillCount()
{
    TSensorSettings settings;
    settings.ReportsPerSecond = 1000;
    Fixture f(settings);
    // More sources sweeping at once than there are sweep sets.
    const int sweepers = TScanCorrelator::SweepSets + 8;
    for (int a = 1; a <= 10; ++a)
        for (int s = 0; s < sweepers; ++s) {
            TDecodedPacket p = Packet("203.0.114.0", 22, P::SYN, 6, 40000, "10.8.0.0");
            p.Source.Bytes[3] = static_cast<uint8_t>(s);
            p.Destination.Bytes[3] = static_cast<uint8_t>(a);
            f.Feed(p);
        }
    // All sweep sets are taken, yet every sweeper is still reported and later counts all 10
    // addresses.
    QCOMPARE(f.correlator.FreeSweepSets(), 0);
    QCOMPARE(f.Count(Phase::Started), sweepers);
    f.correlator.Tick(f.now + 10000);
    for (const TScanEvent &e : f.Of(Phase::Ended)) {
        QCOMPARE(e.Shape, TScanEvent::TShape::Sweep);
        QCOMPARE(e.AddressCount, 10u);
    }
    QCOMPARE(f.correlator.FreeSweepSets(), TScanCorrelator::SweepSets);
}

void tst_ScanCorrelator::distributed_data()
{
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("portsEach");
    QTest::addColumn<int>("firstPort");
    QTest::addColumn<bool>("samePorts");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("spacingMs");   // between two sources
    QTest::addColumn<QString>("summary"); // closing event, empty = nothing reported
    // Many sources, each with a few refused ports, form one distributed scan. Open or filtered
    // ports, one shared port, too few sources, or 6 s between sources give nothing.
    QTest::newRow("50 sources, 2 privileged ports each")
        << 50 << 2 << 1 << false << true << 0 << "distributed SYN scan, 50 sources, 100 ports";
    QTest::newRow("the same ports open or filtered") << 50 << 2 << 1 << false << false << 0 << "";
    QTest::newRow("50 sources, all to port 80") << 50 << 1 << 80 << true << true << 0 << "";
    QTest::newRow("9 sources, 20 high ports each") << 9 << 20 << 2000 << false << true << 0 << "";
    QTest::newRow("50 sources, 6 s apart") << 50 << 2 << 1 << false << true << 6000 << "";
}

void tst_ScanCorrelator::distributed()
{
    QFETCH(int, sources);
    QFETCH(int, portsEach);
    QFETCH(int, firstPort);
    QFETCH(bool, samePorts);
    QFETCH(bool, refused);
    QFETCH(int, spacingMs);
    QFETCH(QString, summary);
    Fixture f;
    for (int s = 0; s < sources; ++s) {
        f.Wait(spacingMs);
        const QByteArray source = QByteArray("10.7.0.") + QByteArray::number(s + 1);
        for (int i = 0; i < portsEach; ++i) {
            // Ports differ per source unless samePorts. Example: portsEach 2, firstPort 1 gives
            // source s = 2 ports 5 and 6.
            const auto port = static_cast<uint16_t>(firstPort + (samePorts ? i : s * portsEach + i));
            f.Feed(Packet(source.constData(), port, P::SYN));
            // Our reset comes right after each probe, marking the port closed.
            if (refused)
                f.Refuse(source.constData(), port);
        }
    }
    // Let every window pass before counting.
    f.Wait(10000);
    QCOMPARE(f.Count(Phase::Started), summary.isEmpty() ? 0 : 1);
    if (summary.isEmpty())
        return;
    const TScanEvent started = f.Of(Phase::Started)[0];
    QCOMPARE(started.Shape, TScanEvent::TShape::Distributed);
    // The scan is named after its first source, and SourceList shows the first four sources and
    // then "...".
    QCOMPARE(started.Source, Addr("10.7.0.1"));
    QCOMPARE(QString::fromStdString(started.SourceList()),
             QStringLiteral("10.7.0.1, 10.7.0.2, 10.7.0.3, 10.7.0.4 ..."));
    const TScanEvent ended = *f.Last(Phase::Ended);
    QCOMPARE(ended.Id, started.Id);
    QCOMPARE(QString::fromStdString(ended.Summary()), summary);
}

void tst_ScanCorrelator::scanBuildingUpSurvivesAFlood_data()
{
    QTest::addColumn<TDecodedPacket::TStatus>("status");
    QTest::addColumn<int>("port"); // 0: a random closed port each
    // Port 0 in a row means each spoofed packet goes to a port from 1024 to 61023.
    QTest::newRow("SYNs to trip-wire port 6") << S::Ok << 6;
    QTest::newRow("fragments hiding their headers") << S::HiddenHeader << 6;
    QTest::newRow("IPv6 chains past the walk limit") << S::LongChain << 6;
    QTest::newRow("SYNs to random ports") << S::Ok << 0;
}

void tst_ScanCorrelator::scanBuildingUpSurvivesAFlood()
{
    QFETCH(TDecodedPacket::TStatus, status);
    QFETCH(int, port);
    TPortSet tripwires;
    tripwires.Set(6, true);
    Fixture f({}, &tripwires);
    // 21 high ports, one every 400 ms, under 8,400 spoofed one-packet
    // sources a second (3,360 between two probes).
    TDecodedPacket flood = Packet("10.0.0.0", 6, P::SYN);
    // Only well-formed packets have known ports.
    flood.Status = status;
    flood.PortsKnown = status == S::Ok;
    uint32_t spoofed = 0;
    int64_t lastProbeMs = 0;
    for (uint16_t scanned = 2000; scanned <= 2020; ++scanned) {
        // 3360 packets per 400 ms is 8400 a second, timed at now + 0 to now + 399 ms.
        for (int i = 0; i < 3360; ++i, ++spoofed) {
            flood.Source.Bytes[1] = static_cast<uint8_t>(spoofed >> 16);
            flood.Source.Bytes[2] = static_cast<uint8_t>(spoofed >> 8);
            flood.Source.Bytes[3] = static_cast<uint8_t>(spoofed);
            flood.DestinationPort = static_cast<uint16_t>(port ? port : 1024 + spoofed % 60000);
            f.correlator.Feed(flood, f.now + i * 400 / 3360);
            // A Tick every 250 packets, about every 30 ms.
            if (i % 250 == 0)
                f.correlator.Tick(f.now + i * 400 / 3360);
        }
        // Each real probe lands on the 400 ms boundary after that slice of the flood.
        f.now += 400;
        lastProbeMs = f.now;
        f.correlator.Feed(Packet("203.0.113.9", scanned, P::SYN), f.now);
    }
    const std::vector<TScanEvent> started = f.Of(Phase::Started);
    const auto scan = std::find_if(started.begin(), started.end(),
                                   [](const TScanEvent &e) { return e.Source == Addr("203.0.113.9"); });
    QVERIFY(scan != started.end());
    QCOMPARE(scan->PortCount, 21u);
    // The scan is reported at its 21st port.
    QCOMPARE(scan->ReportMs, lastProbeMs);
    // The flood itself cost at most its share of reports and one summary a second.
    const int seconds = 9;
    QVERIFY2(int(started.size()) <= 1 + seconds * TSensorSettings{}.OnePortReports(),
             qPrintable(QString::number(started.size())));
    QVERIFY(f.Count(Phase::Suppressed) <= seconds + 1);
    QVERIFY(f.correlator.TrackedSources() <= TScanCorrelator::MaxSources);
}

void tst_ScanCorrelator::memoryFixedAtStart()
{
    // The tables are all made in the constructor; a flood changes none of their sizes.
    QVERIFY(TScanCorrelator::MemoryBytes() < 8u * 1024 * 1024);
    // At least 64 bytes for each of the MaxSources entries.
    QVERIFY(TScanCorrelator::MemoryBytes() > size_t(TScanCorrelator::MaxSources) * 64);
}

namespace {

// "198.51.100.1 SYN 22,23 of 2" for each digest entry, then "left out N".
QStringList Digest(const Fixture &f)
{
    // Takes the Probed events in order; omitted ends up as the Count of the last one.
    QStringList lines;
    uint32_t omitted = 0;
    for (const TScanEvent &e : f.Of(Phase::Probed)) {
        QStringList ports;
        // Lists only the FirstPortCount recorded ports; PortCount may be larger.
        for (int i = 0; i < e.FirstPortCount; ++i)
            ports.append(QString::number(e.FirstPorts[size_t(i)]));
        lines.append(QString::fromStdString(e.Source.ToString()) + u' ' + QLatin1String(TScanEvent::KindName(e.Kind)) +
                     u' ' + ports.join(u',') + QStringLiteral(" of ") + QString::number(e.PortCount));
        omitted = e.Count;
    }
    lines.append(QStringLiteral("left out %1").arg(omitted));
    return lines;
}

} // namespace

void tst_ScanCorrelator::probeDigest_data()
{
    QTest::addColumn<QString>("traffic");
    QTest::addColumn<bool>("report");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("digest");
    const auto left = [](int n) { return QStringLiteral("left out %1").arg(n); };
    // 64 is far above the number of sources in any row; the left lambda builds the expected
    // closing line.
    QTest::newRow("one SYN") << "one" << true << 64 << QStringList{"198.51.100.1 SYN 22 of 1", left(0)};
    QTest::newRow("off unless asked for") << "one" << false << 64 << QStringList{left(0)};
    QTest::newRow("a reported scan is not a probe")
        << "scan and one" << true << 64 << QStringList{"198.51.100.1 SYN 22 of 1", left(0)};
    // With a limit of 2, the third source is not listed, and its three SYNs give "left out 3".
    QTest::newRow("sources past the limit are counted")
        << "three" << true << 2 << QStringList{"198.51.100.1 SYN 22 of 1", "198.51.100.2 UDP 53 of 1", left(3)};
    // Ten ports: eight listed, "of 10".
    QTest::newRow("ports listed up to eight, counted beyond")
        << "ten ports" << true << 64
        << QStringList{"198.51.100.1 SYN 1025,1026,1027,1028,1029,1030,1031,1032 of 10", left(0)};
    // 22, 80, 22, 80 give two ports.
    QTest::newRow("a repeated port counts once")
        << "repeats" << true << 64 << QStringList{"198.51.100.1 FIN 22,80 of 2", left(0)};
}

void tst_ScanCorrelator::probeDigest()
{
    QFETCH(QString, traffic);
    QFETCH(bool, report);
    QFETCH(int, limit);
    QFETCH(QStringList, digest);
    TSensorSettings settings;
    settings.ReportProbes = report;
    settings.ProbeSources = limit;
    Fixture f(settings);
    // One Tick starts the probe interval before any traffic.
    f.Wait(1); // the interval starts
    if (traffic.contains(u"scan"))
        for (uint16_t port = 1; port <= 10; ++port)
            f.Feed(Packet("203.0.113.9", port, P::SYN));
    if (traffic == u"one" || traffic == u"scan and one" || traffic == u"three")
        f.Feed(Packet("198.51.100.1", 22, P::SYN));
    if (traffic == u"three") {
        f.Feed(Packet("198.51.100.2", 53, 0, 17));
        for (int i = 0; i < 3; ++i)
            f.Feed(Packet("198.51.100.3", 23, P::SYN));
    }
    if (traffic == u"ten ports")
        for (uint16_t port = 1025; port < 1035; ++port)
            f.Feed(Packet("198.51.100.1", port, P::SYN));
    if (traffic == u"repeats")
        for (const uint16_t port : {22, 80, 22, 80})
            f.Feed(Packet("198.51.100.1", port, P::FIN));
    // The digest waits for the end of the interval.
    QCOMPARE(f.Count(Phase::Probed), 0); // nothing before the interval is over
    // A full interval of ticks sends the digest.
    f.Wait(TSensorSettings{}.ProbeIntervalMs);
    QCOMPARE(Digest(f), digest);
    if (traffic.contains(u"scan"))
        QCOMPARE(f.Count(Phase::Started), 1);
}

void tst_ScanCorrelator::probeDigestOncePerIntervalAndBoundedInAFlood()
{
    TSensorSettings settings;
    settings.ReportProbes = true;
    Fixture f(settings);
    f.Wait(1);
    // 100,000 spoofed one-packet sources in one interval.
    for (uint32_t i = 0; i < 100000; ++i) {
        const std::string source =
            "10." + std::to_string(i >> 16) + '.' + std::to_string((i >> 8) & 255) + '.' + std::to_string(i & 255);
        // A step of 0 keeps all 100,000 packets inside the one interval.
        f.Feed(Packet(source.c_str(), uint16_t(1024 + i % 50000), P::SYN), 0);
    }
    f.Wait(settings.ProbeIntervalMs);
    const std::vector<TScanEvent> digest = f.Of(Phase::Probed);
    // The digest lists ProbeSources sources, and the last entry counts every source left out, one
    // packet each.
    QCOMPARE(int(digest.size()), settings.ProbeSources);
    QCOMPARE(digest.back().Count, 100000u - uint32_t(settings.ProbeSources));
    // The next interval starts empty, and nothing is sent for a quiet one.
    f.Wait(settings.ProbeIntervalMs * 2);
    QCOMPARE(f.Count(Phase::Probed), settings.ProbeSources);
}

// Runs the slots with a non-GUI Qt application object.
QTEST_GUILESS_MAIN(tst_ScanCorrelator)
#include "tst_scancorrelator.moc"
