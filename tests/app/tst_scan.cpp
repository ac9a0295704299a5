// What a scan does: the port-6 listener with its alert actions, a monitor-port
// hit, the flood lines, and errors raised by remote peers. Runs in a private
// network namespace, so port 6 is ours.

#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include "platform/ProcessLaunch.h"
#include "net/TBasicServerSocket.h"
#include "net/TBufferedSocketBase.h"
#include "ui/TButton.h"
#include "ui/TLabel.h"
#include "ui/TSpeedButton.h"
#include "ui/TStatusBar.h"
#include "ui/TTimer.h"
#include "tst_mainwindow_fixture.h"

namespace {

const QString ScanLine = QStringLiteral("*** Port Scan detected! ***");
const QString FloodLine = QStringLiteral("User is trying to flood");
const QString BufferFull = QStringLiteral("Read buffer full, user did not flush");

// Writes an executable shell script.
bool WriteScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList ReadLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class tst_Scan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void port6ScanWithBothOptions();
    void firewallFloodStartsOneProgram();
    void firewallNameIsSearchedOnPath();
    void firewallDocumentOncePerInterval();
    void monitorPortHit();
    void floodLines_data();
    void floodLines();
    void remoteErrorsOpenOneBox();
    void longAddressShowsItsStart();

private:
    // Records the status bar text after every information event of port 6.
    void RecordStatus()
    {
        frmPS->sock->OnInfo = [this](QObject *s, TSockInfo code, TSocketBase *c) {
            frmPS->sockInfo(s, code, c);
            statuses << frmPS->stat->SimpleText();
        };
    }

    TMainWindowFixture fx;
    QStringList statuses;
    QTemporaryDir dir;
};

void tst_Scan::port6ScanWithBothOptions()
{
    // "\" and ":" are ordinary file-name characters; the split is at the last "/".
    const QString fwDir = dir.filePath(QStringLiteral("fire wall:dir\\x"));
    QVERIFY(QDir().mkpath(fwDir));
    const QString log = dir.filePath(QStringLiteral("cwd.log"));
    const QString program = fwDir + QStringLiteral("/start fw");
    QVERIFY(WriteScript(program, "pwd >> '" + log.toLocal8Bit() + "'\n"));
    const QString wav = dir.filePath(QStringLiteral("alert.wav"));
    fx.SetOptions(program, true, wav, true);
    statuses.clear();
    RecordStatus();

    const qsizetype before = fx.Console().size();
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);

    QCOMPARE(frmPS->Label1->Caption(), QStringLiteral("Port Scan Detected!"));
    QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("127.0.0.1"));
    QVERIFY(!frmPS->Edit2->Text().isEmpty());
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("Harbinet reserved (low)"));
    QVERIFY(!frmPS->Edit3->Text().isEmpty());
    QVERIFY(frmPS->timbut->Enabled());
    // The loopback's name ("localhost") names no provider: nothing for ISP to open.
    QVERIFY(!frmPS->Button2->Enabled());
    QVERIFY(frmPS->Timer1->Enabled());
    QCOMPARE(fx.ConsoleSince(before), (QStringList{"\r", ScanLine, "\r"}));
    QCOMPARE(fx.Sounds, QStringList{wav + QStringLiteral("|1")});
    QTRY_COMPARE(ReadLines(log), QStringList{QFileInfo(fwDir).canonicalFilePath()});
    QVERIFY(InOrder(statuses, {QStringLiteral("Vedavezi zaravaed")}));

    // The peer leaves: the status bar empties, then reports the disconnect.
    peer.Close();
    QTRY_COMPARE(statuses.last(), QStringLiteral("Remote host has disconnected"));
    QCOMPARE(statuses.at(statuses.size() - 2), QString());

    // A second scan once the first program has ended starts it again.
    QTRY_VERIFY(!frmPS->FirewallRunning());
    LoopbackPeer second;
    QCOMPARE(second.Connect(6), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 10);
    QTRY_COMPARE(ReadLines(log).size(), 2);
    QCOMPARE(fx.Sounds.size(), 2);
}

void tst_Scan::firewallFloodStartsOneProgram()
{
    const QString log = dir.filePath(QStringLiteral("starts.log"));
    const QString release = dir.filePath(QStringLiteral("release"));
    const QString program = dir.filePath(QStringLiteral("slow-fw"));
    QVERIFY(WriteScript(program, "echo started >> '" + log.toLocal8Bit() + "'\nwhile [ ! -e '" + release.toLocal8Bit() +
                                     "' ]; do sleep 0.05; done\n"));
    fx.SetOptions(program, true, QString(), false);

    // One at a time, each reported before the next connects, so that every
    // scan is handled while the first program still runs (the kernel's
    // listen queue of 4096 would take all twelve at once).
    constexpr int scans = 12;
    LoopbackPeer peers[scans];
    for (int i = 0; i < scans; ++i) {
        QCOMPARE(peers[i].Connect(6), 0);
        QTRY_COMPARE(fx.CountConsole(ScanLine), i + 1);
    }
    QVERIFY(frmPS->FirewallRunning());

    // Let every program that was started end, then count the starts.
    QVERIFY(QFile(release).open(QIODevice::WriteOnly));
    QTRY_VERIFY(!frmPS->FirewallRunning());
    QTRY_COMPARE(win::RunningChildren(), 0);
    QCOMPARE(ReadLines(log).size(), 1);

    // The FireWall button always starts it.
    frmPS->Button1->Click();
    frmPS->Button1->Click();
    QTRY_COMPARE(ReadLines(log).size(), 3);
}

void tst_Scan::firewallNameIsSearchedOnPath()
{
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString log = dir.filePath(QStringLiteral("fwprog.log"));
    QVERIFY(WriteScript(bin + QStringLiteral("/fwprog"), "echo started >> '" + log.toLocal8Bit() + "'\n"));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    fx.SetOptions(QStringLiteral("fwprog"), true, QString(), false);

    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6), 0);
    QTRY_COMPARE(ReadLines(log).size(), 1);
    QTRY_VERIFY(!frmPS->FirewallRunning());
    frmPS->Button1->Click();
    QTRY_COMPARE(ReadLines(log).size(), 2);
    QVERIFY(fx.Opened.isEmpty());
}

void tst_Scan::firewallDocumentOncePerInterval()
{
    const QString notes = dir.filePath(QStringLiteral("firewall notes.txt"));
    QFile file(notes);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    fx.SetOptions(notes, true, QString(), false);
    auto now = std::chrono::steady_clock::now();
    frmPS->SteadyNow = [&] { return now; };
    const QStringList once{QUrl::fromLocalFile(notes).toString()};

    // A flood of scans within the interval opens the document once.
    int scans = 0;
    LoopbackPeer peers[4];
    for (LoopbackPeer &peer : peers) {
        QCOMPARE(peer.Connect(6), 0);
        ++scans;
        QTRY_COMPARE(fx.CountConsole(ScanLine), scans);
    }
    QCOMPARE(fx.Opened, once);
    now += TfrmPS::FirewallDocumentInterval - std::chrono::milliseconds(1);
    LoopbackPeer late;
    QCOMPARE(late.Connect(6), 0);
    ++scans;
    QTRY_COMPARE(fx.CountConsole(ScanLine), scans);
    QCOMPARE(fx.Opened, once);

    // Once the interval has passed, the next scan opens it again.
    now += std::chrono::milliseconds(1);
    LoopbackPeer next;
    QCOMPARE(next.Connect(6), 0);
    ++scans;
    QTRY_COMPARE(fx.CountConsole(ScanLine), scans);
    QCOMPARE(fx.Opened, once + once);

    // The FireWall button always opens it.
    frmPS->Button1->Click();
    QCOMPARE(fx.Opened.size(), 3);
}

void tst_Scan::monitorPortHit()
{
    const QString log = dir.filePath(QStringLiteral("never.log"));
    const QString program = dir.filePath(QStringLiteral("fw"));
    QVERIFY(WriteScript(program, "echo started >> '" + log.toLocal8Bit() + "'\n"));
    fx.SetOptions(program, true, dir.filePath(QStringLiteral("alert.wav")), true);
    fx.SetLists({QStringLiteral("1024")}, {});
    fx.ClickMonitor();
    QCOMPARE(frmPSConsole->ListBox1->Items(), QStringList{QStringLiteral("1024")});

    const qsizetype before = fx.Console().size();
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(1024), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    QCOMPARE(frmPS->Label1->Caption(), QStringLiteral("Port Scan Detected!"));
    QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("1024"));
    QCOMPARE(fx.ConsoleSince(before), QStringList{QStringLiteral("*User has hit port 1024*")});
    QVERIFY(frmPS->timbut->Enabled());
    QVERIFY(!frmPS->Button2->Enabled());
    // No sound and no firewall for a monitor port, whatever the options say.
    QVERIFY(fx.Sounds.isEmpty());
    QCOMPARE(win::RunningChildren(), 0);
    QVERIFY(!frmPS->FirewallRunning());
    QVERIFY(!QFile::exists(log));
}

void tst_Scan::floodLines_data()
{
    QTest::addColumn<bool>("monitor");
    QTest::newRow("port 6") << false;
    QTest::newRow("monitor port") << true;
}

void tst_Scan::floodLines()
{
    QFETCH(bool, monitor);
    fx.SetLists({QStringLiteral("1026")}, {});
    if (monitor)
        fx.ClickMonitor();
    int notifications = 0;
    frmPS->sock->OnRead = [&](QObject *s, TSocketBase *c) {
        ++notifications;
        frmPS->sockRead(s, c);
    };
    // Flood lines are one per connection per second: the chunks come a second apart.
    auto now = std::chrono::steady_clock::now();
    frmPS->FloodLines.Clock = [&now] { return now; };
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(monitor ? 1026 : 6), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    const QString statusBefore = frmPS->stat->SimpleText();

    constexpr int chunks = 3;
    for (int i = 1; i <= chunks; ++i) {
        now += std::chrono::seconds(1);
        QVERIFY(peer.Send("line " + std::to_string(i) + "\r\n"));
        if (monitor) {
            auto *listener = frmPS->findChild<TBasicServerSocket *>(QStringLiteral("monport0"));
            QVERIFY(listener);
            QTRY_COMPARE(listener->Connections().Count(), 1);
            auto *connection = dynamic_cast<TBufferedSocketBase *>(listener->Connections()[0]);
            QVERIFY(connection);
            QTRY_COMPARE(connection->TotalReceived(), uint64_t(8 * i));
        } else {
            QTRY_COMPARE(fx.CountConsole(FloodLine), i);
        }
    }
    if (monitor) {
        QCOMPARE(fx.CountConsole(FloodLine), 0);
        QCOMPARE(frmPS->stat->SimpleText(), statusBefore);
    } else {
        QCOMPARE(fx.CountConsole(FloodLine), notifications);
        QCOMPARE(frmPS->stat->SimpleText(), QStringLiteral("ATTEMPTED FLOOD"));
    }
}

void tst_Scan::remoteErrorsOpenOneBox()
{
    constexpr int peers = 20;
    LoopbackPeer clients[peers];
    for (int i = 0; i < peers; ++i) {
        QCOMPARE(clients[i].Connect(6), 0);
        QTRY_COMPARE(fx.CountConsole(ScanLine), i + 1);
    }

    // The first box stays open until the other peers' errors have arrived.
    bool allRouted = false;
    fx.OnBox = [&](const QString &) {
        allRouted = QTest::qWaitFor([&] { return fx.CountConsole(BufferFull) == peers - 1; }, 20000);
    };
    const std::string flood(5 * 1024, 'x');
    for (LoopbackPeer &client : clients)
        QVERIFY(client.Send(flood));
    QTRY_COMPARE(fx.Boxes.size(), 1);
    QTRY_VERIFY(allRouted);
    QCOMPARE(fx.Boxes, QStringList{BufferFull});
    QCOMPARE(fx.CountConsole(BufferFull), peers - 1);
    QVERIFY(fx.App().RoutedExceptions().isEmpty());
}

// An IPv6 scanner's address is wider than the IP box: the box shows its
// start (the network part) and holds the whole address as its tool tip.
void tst_Scan::longAddressShowsItsStart()
{
    frmPS->Show();
    QVERIFY(QTest::qWaitForWindowExposed(frmPS));
    const QString address = QStringLiteral("2001:db8:85a3:1234:5678:8a2e:370:7334");
    frmPS->ShowSensorScan(address, QStringLiteral("SYN scan, 21 ports"));
    QCOMPARE(frmPS->Edit1->Text(), address);
    QVERIFY(frmPS->Edit1->fontMetrics().horizontalAdvance(address) > frmPS->Edit1->width());
    QCOMPARE(frmPS->Edit1->cursorPosition(), 0);
    QCOMPARE(frmPS->Edit1->toolTip(), address);
    // A name that arrives later shows from its start too.
    frmPS->Edit2->SetText(QStringLiteral("a-rather-long-host-name.dynamic.pool.provider.example.net"));
    QCOMPARE(frmPS->Edit2->cursorPosition(), 0);
}

QTEST_MAIN(tst_Scan)
#include "tst_scan.moc"
