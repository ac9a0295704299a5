// A burst of scans on port 6 larger than the listen queue the program asks
// for: every one is reported, none waits for the client's SYN retry, and the
// window ends on the newest scan, painted. Runs in private namespaces (port 6, and a
// resolv.conf naming 127.0.0.1, so the scanners' reverse names fail at once).

#include <atomic>
#include <thread>

#include <QElapsedTimer>
#include <QTest>

#include "tst_mainwindow_fixture.h"

namespace {

// What a field showed when it was last painted.
class TPaintedText : public QObject {
public:
    explicit TPaintedText(TEdit *field) : field_(field) { field_->installEventFilter(this); }
    QString Text;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == field_ && event->type() == QEvent::Paint)
            Text = field_->Text();
        return false;
    }

private:
    TEdit *field_;
};

} // namespace

class tst_Burst : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void burstAllReportedWithoutRetry();

private:
    TMainWindowFixture fx;
};

void tst_Burst::burstAllReportedWithoutRetry()
{
    constexpr int kScans = 200; // the old queue held 5
    const QString detected = QStringLiteral("*** Port Scan detected! ***");
    const int before = fx.CountConsole(detected);
    frmPS->show();
    QVERIFY(QTest::qWaitForWindowExposed(frmPS));
    const TPaintedText painted(frmPS->Edit1);
    std::atomic<int> failures{0};
    std::atomic<qint64> slowest{0};
    // Connects one after the other as fast as the kernel completes them,
    // each from its own address; the detector runs on this test's thread.
    std::thread client([&] {
        for (int i = 0; i < kScans; ++i) {
            LoopbackPeer peer;
            const QByteArray from = "127.0.1." + QByteArray::number(1 + i);
            QElapsedTimer took;
            took.start();
            failures += peer.Connect(6, from.constData()) != 0;
            slowest = std::max<qint64>(slowest, took.elapsed());
            // Closed in order: a connection reset before it is accepted may be
            // refused by accept itself, and would never be reported.
        }
    });
    const std::unique_ptr<std::thread, void (*)(std::thread *)> joiner(&client, [](std::thread *t) { t->join(); });
    QTRY_VERIFY_WITH_TIMEOUT(fx.CountConsole(detected) - before == kScans, 60000);
    QCOMPARE(failures.load(), 0);
    // A connection the kernel dropped for a full queue completes only after a
    // retry a second later.
    QVERIFY2(slowest < 900, qPrintable(QStringLiteral("slowest connect %1 ms").arg(slowest.load())));
    QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("127.0.1.%1").arg(kScans));
    // Paints are put off while scans come faster than frames, never lost.
    QTRY_COMPARE(painted.Text, QStringLiteral("127.0.1.%1").arg(kScans));
}

QTEST_MAIN(tst_Burst)
#include "tst_burst.moc"
