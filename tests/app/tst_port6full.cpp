// Port 6 holds at most 70 connections: held idle peers must not blind it.
#include <array>
#include <chrono>
#include <memory>

#include <QTest>

#include "net/TBasicServerSocket.h"
#include "net/TBufferedSocketBase.h"
#include "tst_mainwindow_fixture.h"

namespace {

const QString ScanLine = QStringLiteral("*** Port Scan detected! ***");
const QString FloodLine = QStringLiteral("User is trying to flood");

} // namespace

class tst_Port6Full : public QObject {
    Q_OBJECT

    TMainWindowFixture F;
    std::chrono::steady_clock::time_point now_;

    void Step(std::chrono::milliseconds by) { now_ += by; }

private Q_SLOTS:
    void init()
    {
        F.SetUp();
        now_ = std::chrono::steady_clock::now();
        frmPS->sock->Clock = [this] { return now_; };
        frmPS->FloodLines.Clock = [this] { return now_; };
    }
    void cleanup() { F.TearDown(); }

    void fullSet_data()
    {
        QTest::addColumn<int>("quietSeconds"); // how long the 70 held peers have been quiet
        QTest::addColumn<bool>("roomMade");
        QTest::newRow("all held peers active") << 0 << false;
        QTest::newRow("quiet exactly the limit") << 60 << false;
        QTest::newRow("quiet longer than the limit") << 61 << true;
    }

    // With 70 held, a new peer is still reported as a scan; when the held
    // ones have been quiet longer than the limit, one is closed and the new
    // peer is held instead of being turned away.
    void fullSet()
    {
        QFETCH(int, quietSeconds);
        QFETCH(bool, roomMade);
        std::array<LoopbackPeer, 70> held;
        // One at a time, each reported before the next connects, so that a
        // lost report names its peer (the kernel's listen queue of 4096 would
        // take all 70 at once).
        for (int i = 0; i < 70; ++i) {
            QCOMPARE(held[static_cast<size_t>(i)].Connect(6), 0);
            QTRY_COMPARE(TMainWindowFixture::CountConsole(ScanLine), i + 1);
        }

        Step(std::chrono::seconds(quietSeconds));
        LoopbackPeer late;
        QCOMPARE(late.Connect(6), 0);
        QTRY_COMPARE(TMainWindowFixture::CountConsole(ScanLine), 71);
        QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(late.WaitClosedByServer(500), !roomMade);
        int closed = 0;
        for (LoopbackPeer &peer : held)
            closed += peer.WaitClosedByServer(roomMade ? 50 : 0) ? 1 : 0;
        QCOMPARE(closed, roomMade ? 1 : 0);
    }

    void floodLines_data()
    {
        QTest::addColumn<int>("bytes");  // one at a time
        QTest::addColumn<int>("stepMs"); // the clock moves this much between bytes
        QTest::addColumn<int>("floodLines");
        QTest::newRow("a burst within a second") << 5 << 100 << 1;
        QTest::newRow("one byte a second") << 5 << 1000 << 5;
        QTest::newRow("every half second") << 6 << 500 << 3;
    }

    // A slow peer writes one flood line per second at most, not one per byte.
    void floodLines()
    {
        QFETCH(int, bytes);
        QFETCH(int, stepMs);
        LoopbackPeer peer;
        QCOMPARE(peer.Connect(6), 0);
        QTRY_COMPARE(frmPS->sock->Connections().Count(), 1);
        const auto *connection = dynamic_cast<const TBufferedSocketBase *>(frmPS->sock->Connections()[0]);
        QVERIFY(connection);
        for (int i = 0; i < bytes; ++i) {
            if (i > 0)
                Step(std::chrono::milliseconds(stepMs));
            QVERIFY(peer.Send("x"));
            QTRY_COMPARE(connection->TotalReceived(), static_cast<uint64_t>(i + 1));
        }
        QTEST(TMainWindowFixture::CountConsole(FloodLine), "floodLines");
    }
};

QTEST_MAIN(tst_Port6Full)
#include "tst_port6full.moc"
