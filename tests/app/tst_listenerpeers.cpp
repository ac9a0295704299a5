// The listeners' recent peers that keep the packet sensor from reporting a
// scan twice: a flood of new addresses keeps the newest, stays within its
// capacity, and a peer noted again is not lost when its older entry goes.

#include <QTest>

#include "app/ListenerPeers.h"

namespace {

TSensorAddress V4(uint32_t n)
{
    const uint8_t bytes[4] = {10, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    return TSensorAddress::V4(bytes);
}

} // namespace

class tst_ListenerPeers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void floodKeepsTheNewestWithinCapacity();
    void forgetsOnlyWhatIsOld();
    void aPeerNotedAgainOutlivesItsOldEntry();
};

void tst_ListenerPeers::floodKeepsTheNewestWithinCapacity()
{
    TListenerPeers peers;
    const uint32_t flood = TListenerPeers::Capacity + 5000;
    for (uint32_t i = 0; i < flood; ++i)
        peers.Note(V4(i), i);
    QCOMPARE(peers.Size(), TListenerPeers::Capacity);
    QVERIFY(!peers.ReportedSince(V4(0), 0));
    QVERIFY(!peers.ReportedSince(V4(4999), 0));
    for (const uint32_t i : {5000u, flood / 2, flood - 1})
        QVERIFY(peers.ReportedSince(V4(i), i));
    QVERIFY(!peers.ReportedSince(V4(flood - 1), flood));
}

void tst_ListenerPeers::forgetsOnlyWhatIsOld()
{
    TListenerPeers peers;
    peers.Note(V4(1), 100);
    peers.Note(V4(2), 200);
    peers.ForgetBefore(150);
    QVERIFY(!peers.ReportedSince(V4(1), 0));
    QVERIFY(peers.ReportedSince(V4(2), 200));
    QCOMPARE(peers.Size(), size_t(1));
}

void tst_ListenerPeers::aPeerNotedAgainOutlivesItsOldEntry()
{
    TListenerPeers peers;
    peers.Note(V4(1), 100);
    for (uint32_t i = 2; i < 50; ++i)
        peers.Note(V4(i), 100 + i);
    peers.Note(V4(1), 1000);
    peers.ForgetBefore(500);
    QVERIFY(peers.ReportedSince(V4(1), 1000));
    QCOMPARE(peers.Size(), size_t(1));
    // A peer noted over and over stays one entry and bounded.
    for (int i = 0; i < 3 * int(TListenerPeers::Capacity); ++i)
        peers.Note(V4(7), 2000 + i);
    QCOMPARE(peers.Size(), size_t(2));
}

QTEST_GUILESS_MAIN(tst_ListenerPeers)
#include "tst_listenerpeers.moc"
