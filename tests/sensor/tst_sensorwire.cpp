// The sensor's messages between the helper and the program: an event crosses
// whole, every field as sent, and a message with any field out of its range
// is refused whole, so a broken or hostile helper cannot hand the program a
// kind, address or count it does not have.

#include <QTest>

#include <functional>

#include "sensor/TScanCorrelator.h"
#include "sensor/TSensorWire.h"

namespace {

using TMessage = TSensorWire::TEventMessage;

// Builds one valid event whose fields are all set away from their defaults, with both IPv6 and
// IPv4 addresses, so a dropped or swapped field shows up on decode. It is also the base for every
// broken row, so the one change each row makes is what gets the message refused.
TScanEvent Distributed()
{
    TScanEvent e;
    e.Phase = TScanEvent::TPhase::Updated;
    e.Kind = TScanEvent::TKind::Maimon;
    e.Id = 0x1122334455667788ull;
    TSensorAddress::Parse("2001:db8::9", e.Source);
    TSensorAddress::Parse("192.0.2.1", e.Destination);
    e.PortCount = 100;
    e.FirstPorts = {21, 22, 23, 25, 53, 80, 110, 443};
    // Matches the eight ports listed above. Changing one without the other makes the event
    // inconsistent.
    e.FirstPortCount = 8;
    e.FirstMs = 1000;
    e.LastMs = 5000;
    e.ReportMs = 5001;
    e.Shape = TScanEvent::TShape::Distributed;
    e.Slow = true;
    e.AddressCount = 3;
    e.SourceCount = 50;
    TSensorAddress::Parse("198.51.100.1", e.Sources[0]);
    TSensorAddress::Parse("2001:db8::2", e.Sources[1]);
    // Two of the 50 counted sources are sampled. The "more samples than sources" and "sample
    // without a family" rows lean on this.
    e.SourceSampleCount = 2;
    return e;
}

} // namespace

class tst_SensorWire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eventCrossesWhole();
    void brokenEventsAreRefused_data();
    void brokenEventsAreRefused();
    void countersCrossWhole();
    void startCrossesWholeAndClamped();
};

void tst_SensorWire::eventCrossesWhole()
{
    const TScanEvent sent = Distributed();
    const TMessage message = TSensorWire::EncodeEvent(sent);
    TScanEvent got;
    // The decoder is given the byte length it received, here exactly one event message.
    QVERIFY(TSensorWire::DecodeEvent(&message, sizeof message, got));
    QCOMPARE(got.Phase, sent.Phase);
    QCOMPARE(got.Kind, sent.Kind);
    QCOMPARE(got.Id, sent.Id);
    QVERIFY(got.Source == sent.Source);
    QVERIFY(got.Destination == sent.Destination);
    QCOMPARE(got.PortCount, sent.PortCount);
    QCOMPARE(got.FirstPortCount, sent.FirstPortCount);
    QVERIFY(got.FirstPorts == sent.FirstPorts);
    QCOMPARE(got.FirstMs, sent.FirstMs);
    QCOMPARE(got.LastMs, sent.LastMs);
    QCOMPARE(got.ReportMs, sent.ReportMs);
    QCOMPARE(got.Shape, sent.Shape);
    QCOMPARE(got.Slow, sent.Slow);
    QCOMPARE(got.AddressCount, sent.AddressCount);
    QCOMPARE(got.SourceCount, sent.SourceCount);
    QCOMPARE(got.SourceSampleCount, sent.SourceSampleCount);
    QVERIFY(got.Sources[0] == sent.Sources[0]);
    QVERIFY(got.Sources[1] == sent.Sources[1]);
    // Comparing the summaries also covers any text built from fields not compared one by one
    // above.
    QCOMPARE(got.Summary(), sent.Summary());
}

void tst_SensorWire::brokenEventsAreRefused_data()
{
    // Each row holds a mutation applied to an otherwise valid encoded message.
    QTest::addColumn<std::function<void(TMessage &)>>("breakIt");
    using F = std::function<void(TMessage &)>;
    // The value just above Probed.
    QTest::newRow("phase") << F([](TMessage &m) { m.Phase = uint8_t(TScanEvent::TPhase::Probed) + 1; });
    QTest::newRow("kind") << F([](TMessage &m) { m.Kind = TScanEvent::KindCount; });
    QTest::newRow("shape") << F([](TMessage &m) { m.Shape = TScanEvent::ShapeCount; });
    QTest::newRow("slow mark") << F([](TMessage &m) { m.Slow = 2; });
    QTest::newRow("source family") << F([](TMessage &m) { m.SourceFamily = 5; });
    // The base event is in the Updated phase, so clearing the source family leaves a scan without
    // a source.
    QTest::newRow("no source for a scan") << F([](TMessage &m) { m.SourceFamily = 0; });
    QTest::newRow("no source for a probe") << F([](TMessage &m) {
        m.Phase = uint8_t(TScanEvent::TPhase::Probed);
        m.SourceFamily = 0;
    });
    QTest::newRow("too many first ports") << F([](TMessage &m) { m.FirstPortCount = TScanEvent::MaxFirstPorts + 1; });
    // The base event lists 8 first ports, so a PortCount of 7 claims fewer ports than it names.
    QTest::newRow("more first ports than ports") << F([](TMessage &m) { m.PortCount = 7; });
    // FirstMs is 1000, so LastMs becomes 999.
    QTest::newRow("ends before it starts") << F([](TMessage &m) { m.LastMs = m.FirstMs - 1; });
    QTest::newRow("too many sample sources")
        << F([](TMessage &m) { m.SourceSampleCount = TScanEvent::MaxSampleSources + 1; });
    // Two sources are sampled, but only one is claimed in all.
    QTest::newRow("more samples than sources") << F([](TMessage &m) { m.SourceCount = 1; });
    // The second of the two samples loses its address family.
    QTest::newRow("sample without a family") << F([](TMessage &m) { m.SourceFamilies[1] = 0; });
    // The header now claims one byte less than the buffer passed in.
    QTest::newRow("wrong size") << F([](TMessage &m) { m.Header.Size -= 1; });
    // A stats type on an event body must not be read as stats.
    QTest::newRow("wrong type") << F([](TMessage &m) { m.Header.Type = TSensorWire::CaptureStats; });
}

// Each row must make decoding fail as a whole, with no partial result counted as success.
void tst_SensorWire::brokenEventsAreRefused()
{
    QFETCH(std::function<void(TMessage &)>, breakIt);
    TMessage message = TSensorWire::EncodeEvent(Distributed());
    breakIt(message);
    TScanEvent got;
    QVERIFY(!TSensorWire::DecodeEvent(&message, sizeof message, got));
}

void tst_SensorWire::countersCrossWhole()
{
    // Distinct values per counter catch fields that are swapped in transit.
    const TSensorWire::TCounters sent{1, 2, 3, 4, 5, 6, 7};
    const TSensorWire::TStatsMessage message = TSensorWire::EncodeStats(sent);
    TSensorWire::TCounters got;
    QVERIFY(TSensorWire::DecodeStats(&message, sizeof message, got));
    QCOMPARE(got.Seen, 1u);
    QCOMPARE(got.Counted, 2u);
    QCOMPARE(got.Drops, 3u);
    QCOMPARE(got.Suppressed, 4u);
    QCOMPARE(got.Evicted, 5u);
    QCOMPARE(got.SlowDropped, 6u);
    QCOMPARE(got.Tracked, 7u);
    // More sources than the sensor's table holds is not a count it can send.
    TSensorWire::TCounters tooMany = sent;
    // One past the correlator's table size is the smallest count that should be refused.
    tooMany.Tracked = TScanCorrelator::MaxSources + 1;
    const TSensorWire::TStatsMessage broken = TSensorWire::EncodeStats(tooMany);
    QVERIFY(!TSensorWire::DecodeStats(&broken, sizeof broken, got));
}

void tst_SensorWire::startCrossesWholeAndClamped()
{
    TSensorSettings sent;
    sent.ScanWeight = 30;
    sent.AckMinPorts = 12;
    sent.SlowWindowMs = 120000;
    sent.DistributedSources = 7;
    sent.DistributedPorts = 9;
    sent.DistributedWindowMs = 2000;
    sent.ReportProbes = true;
    sent.ProbeIntervalMs = 5000;
    sent.ProbeSources = 100;
    // The capture device name travels in the same message as the settings.
    TSensorWire::TStartMessage message = TSensorWire::EncodeStart(sent, "eth0");
    TSensorSettings got;
    std::string device;
    QVERIFY(TSensorWire::DecodeStart(&message, sizeof message, got, device));
    QCOMPARE(device, std::string("eth0"));
    QCOMPARE(got.ScanWeight, 30);
    QCOMPARE(got.AckMinPorts, 12);
    QCOMPARE(got.SlowWindowMs, 120000);
    QCOMPARE(got.DistributedSources, 7);
    QCOMPARE(got.DistributedPorts, 9);
    QCOMPARE(got.DistributedWindowMs, 2000);
    QVERIFY(got.ReportProbes);
    QCOMPARE(got.ProbeIntervalMs, 5000);
    QCOMPARE(got.ProbeSources, 100);
    // Whatever the program sends, the helper runs within bounds.
    message.ProbeSources = 1 << 30;
    message.ProbeIntervalMs = 0;
    QVERIFY(TSensorWire::DecodeStart(&message, sizeof message, got, device));
    QCOMPARE(got.ProbeSources, TProbeDigest::MaxSources);
    // An interval of 0 comes back as 1000.
    QCOMPARE(got.ProbeIntervalMs, 1000);
    // A flag byte other than 0 or 1 is not clamped; the whole start message is refused.
    message.ReportProbes = 2;
    QVERIFY(!TSensorWire::DecodeStart(&message, sizeof message, got, device));
}

QTEST_GUILESS_MAIN(tst_SensorWire)
#include "tst_sensorwire.moc"
