// A peer that repeats a fault must not keep a modal box over the windows:
// its texts within the quiet period after a box go to the console.
#include <chrono>

#include <QTest>

#include "core/Exception.h"
#include "tst_mainwindow_fixture.h"

namespace {

const QString BufferFull = QStringLiteral("Read buffer full, user did not flush");

} // namespace

class tst_PeerBoxes : public QObject {
    Q_OBJECT

    TMainWindowFixture F;
    std::chrono::steady_clock::time_point now_;

private Q_SLOTS:
    void init()
    {
        F.SetUp();
        now_ = std::chrono::steady_clock::now();
        F.App().SetClock([this] { return now_; });
    }
    void cleanup() { F.TearDown(); }

    void textAfterABox_data()
    {
        QTest::addColumn<bool>("peer");
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<bool>("box");
        QTest::newRow("peer at once") << true << 0 << false;
        QTest::newRow("peer 29 s later") << true << 29 << false;
        QTest::newRow("peer 30 s later") << true << 30 << true;
        QTest::newRow("peer 5 min later") << true << 300 << true;
        QTest::newRow("not a peer, at once") << false << 0 << true;
    }

    // One peer overflows its read buffer on port 6 and a box shows it; a
    // later fault gets a box of its own only when it is not a peer's or the
    // quiet period has passed. Otherwise the console gets the text.
    void textAfterABox()
    {
        QFETCH(bool, peer);
        QFETCH(int, secondsLater);
        QFETCH(bool, box);
        LoopbackPeer first;
        QCOMPARE(first.Connect(6), 0);
        QVERIFY(first.Send(std::string(1024, 'x')));
        QTRY_COMPARE(F.Boxes, QStringList{BufferFull});
        const int console = TMainWindowFixture::CountConsole(BufferFull);

        now_ += std::chrono::seconds(secondsLater);
        LoopbackPeer second;
        if (peer) {
            QCOMPARE(second.Connect(6), 0);
            QVERIFY(second.Send(std::string(1024, 'y')));
        } else {
            ApplicationCore::HandleException(frmPS, Exception(BufferFull.toStdString()));
        }
        if (box) {
            QTRY_COMPARE(F.Boxes, (QStringList{BufferFull, BufferFull}));
            QCOMPARE(TMainWindowFixture::CountConsole(BufferFull), console);
        } else {
            QTRY_COMPARE(TMainWindowFixture::CountConsole(BufferFull), console + 1);
            QCOMPARE(F.Boxes.size(), 1);
        }
    }
};

QTEST_MAIN(tst_PeerBoxes)
#include "tst_peerboxes.moc"
