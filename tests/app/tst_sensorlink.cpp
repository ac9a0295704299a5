// The packet sensor joined to the main window, in a private network
// namespace: real nmap scans from spoofed loopback sources against the
// windows of the program, and the listener's own reports left as they are.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/SensorLink.h"
#include "ui/TLabel.h"
#include "settings/TRegIniFile.h"
#include "ui/TTimer.h"
#include "platform/PrivilegedHelper.h"
#include "sensor/TPacketSensor.h"
#include "tst_mainwindow_fixture.h"
#include "support/SkipOrFail.h"

namespace {

// Runs nmap without name resolution (-n), without host discovery (-Pn), at fast timing with one
// retry, plus the given options. It succeeds only if nmap ends within 60 s with exit code 0.
bool Nmap(const QStringList &options)
{
    QProcess process;
    process.start(QStringLiteral("nmap"), QStringList{"-n", "-Pn", "-T4", "--max-retries", "1"} + options);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// The console lines that start with prefix.
QStringList Starting(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found << line;
    return found;
}

} // namespace

// Each case gets a fresh main window and a fresh, started sensor link from init. Both are dropped
// in cleanup.
class tst_SensorLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void stealthScanActsLikeAPort6Scan();
    void connectToPort6StaysTheListenersReport();
    void halfOpenProbesOfOurListeners();
    void eventsWithoutCapture();
    void consoleLines_data();
    void consoleLines();
    void settingsFromTheSensorKey();

private:
    TMainWindowFixture fx;
    std::unique_ptr<TSensorLink> link;
    QTemporaryDir dir;
};

void tst_SensorLink::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nmap")).isEmpty())
        SKIP_OR_FAIL_ON_CI("nmap is not installed");
    // Spoofed-source SYN scans and the sensor's capture both go through the privileged helper. The
    // helper's Problem text becomes the failure message.
    QVERIFY2(PrivilegedHelper::Instance().Start(HARBINET_HELPER_PATH), PrivilegedHelper::Instance().Problem().c_str());
}

void tst_SensorLink::init()
{
    fx.SetUp();
    link = std::make_unique<TSensorLink>();
    link->Start(false);
    // A null Sensor means the link did not start; the console lines then explain why.
    QVERIFY2(link->Sensor(), qPrintable(fx.Console().join('\n')));
    // One start takes exactly one "is on" line.
    QCOMPARE(Starting(fx.Console(), QStringLiteral("Stealth-scan detection is on")).size(), 1);
}

void tst_SensorLink::cleanup()
{
    // The link goes first, while the fixture's windows still exist: the reverse of init's order.
    link.reset();
    fx.TearDown();
}

void tst_SensorLink::stealthScanActsLikeAPort6Scan()
{
    const QString log = dir.filePath(QStringLiteral("fw.log"));
    const QString program = dir.filePath(QStringLiteral("fw"));
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho started >> '" + log.toLocal8Bit() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString wav = dir.filePath(QStringLiteral("alert.wav"));
    fx.SetOptions(program, true, wav, true);

    QVERIFY(Nmap({"-sS", "-p", "1-1000", "-S", "127.0.0.5", "-e", "lo", "127.0.0.1"}));
    const QString from = QStringLiteral("SYN scan from 127.0.0.5 ");
    // The end line counts all 1000 ports. The wait allows up to 10 s for the sensor to close the
    // scan.
    QTRY_COMPARE_WITH_TIMEOUT(Starting(fx.Console(), from + "ended: 1000 ports").size(), 1, 10000);
    QCOMPARE(Starting(fx.Console(), from + "to 127.0.0.1: ").size(), 1);
    QCOMPARE(frmPS->Label1->Caption(), QStringLiteral("Port Scan Detected!"));
    QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("127.0.0.5"));
    // For a sensor scan the port box shows the kind and the port count instead of a port number.
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("SYN scan, 1000 ports"));
    QVERIFY(!frmPS->Edit3->Text().isEmpty());
    QVERIFY(frmPS->Timer1->Enabled());
    QCOMPARE(frmPSTime->Memo1->LineCount(), 5);
    QCOMPARE(fx.Sounds, QStringList{wav + QStringLiteral("|1")});
    QTRY_COMPARE(QFile::exists(log), true);
    // The scan touched port 6 too: the listener saw no connection, so it
    // reported nothing of its own.
    QCOMPARE(fx.CountConsole(QStringLiteral("*** Port Scan detected! ***")), 0);
}

void tst_SensorLink::connectToPort6StaysTheListenersReport()
{
    // A full connect scan of port 6 opens a real connection, so the listener reports it once.
    QVERIFY(Nmap({"-sT", "-p", "6", "127.0.0.1"}));
    QTRY_COMPARE(fx.CountConsole(QStringLiteral("*** Port Scan detected! ***")), 1);
    // A later scan shows the sensor has weighed everything before it.
    QVERIFY(Nmap({"-sS", "-p", "20-30", "-S", "127.0.0.9", "-e", "lo", "127.0.0.1"}));
    QTRY_COMPARE(Starting(fx.Console(), QStringLiteral("SYN scan from 127.0.0.9 ")).size(), 1);
    // The sensor adds no connect scan of its own for that connection.
    QCOMPARE(Starting(fx.Console(), QStringLiteral("connect scan from")).size(), 0);
    QCOMPARE(Starting(fx.Console(), QStringLiteral("SYN scan from 127.0.0.1 ")).size(), 0);
}

void tst_SensorLink::halfOpenProbesOfOurListeners()
{
    // Port 6, then a monitor port opened later: one probe each is a scan.
    QVERIFY(Nmap({"-sS", "-p", "6", "-S", "127.0.0.7", "-e", "lo", "127.0.0.1"}));
    // One half-open probe of port 6 is enough to count as a scan.
    QTRY_COMPARE(Starting(fx.Console(), QStringLiteral("SYN scan from 127.0.0.7 to 127.0.0.1: 1 port (6)")).size(), 1);
    fx.SetLists({QStringLiteral("7777")}, {});
    fx.ClickMonitor();
    QCOMPARE(frmPSConsole->ListBox1->Items(), QStringList{QStringLiteral("7777")});
    // A monitor port opened after the sensor started is weighed the same way: one probe is a scan.
    QVERIFY(Nmap({"-sS", "-p", "7777", "-S", "127.0.0.8", "-e", "lo", "127.0.0.1"}));
    QTRY_COMPARE(Starting(fx.Console(), QStringLiteral("SYN scan from 127.0.0.8 to 127.0.0.1: 1 port (7777)")).size(),
                 1);
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("SYN scan, 1 port"));
    // Closed again, the port is an ordinary one.
    fx.ClickMonitor();
    QVERIFY(Nmap({"-sS", "-p", "7777", "-S", "127.0.0.10", "-e", "lo", "127.0.0.1"}));
    QVERIFY(Nmap({"-sS", "-p", "20-30", "-S", "127.0.0.11", "-e", "lo", "127.0.0.1"}));
    QTRY_COMPARE(Starting(fx.Console(), QStringLiteral("SYN scan from 127.0.0.11 ")).size(), 1);
    QCOMPARE(Starting(fx.Console(), QStringLiteral("SYN scan from 127.0.0.10 ")).size(), 0);
}

void tst_SensorLink::eventsWithoutCapture()
{
    // Events as the sensor hands them over: an IPv4 scan gets its reverse
    // name later, an IPv6 one its address alone; the summary is one line.
    TScanEvent event;
    event.Id = 1001;
    event.Kind = TScanEvent::TKind::Udp;
    TSensorAddress::Parse("127.0.0.1", event.Source);
    TSensorAddress::Parse("127.0.0.2", event.Destination);
    event.PortCount = 30;
    event.FirstPortCount = 2;
    event.FirstPorts[0] = 53;
    event.FirstPorts[1] = 161;
    // Handle takes the event directly, with no capture involved.
    link->Handle(event);
    // PortCount 30 exceeds the two listed first ports, so "..." follows them.
    QCOMPARE(fx.Console().last(), QStringLiteral("UDP scan from 127.0.0.1 to 127.0.0.2: 30 ports (53, 161 ...)"));
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("UDP scan, 30 ports"));
    // The reverse name comes later than the console line, hence the wait.
    QTRY_COMPARE(frmPS->Edit2->Text(), QStringLiteral("localhost"));

    event.Phase = TScanEvent::TPhase::Updated;
    event.PortCount = 31;
    link->Handle(event);
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("UDP scan, 31 ports"));
    event.Phase = TScanEvent::TPhase::Ended;
    // LastMs minus FirstMs is 2500 ms, shown as "2.5 s".
    event.LastMs = event.FirstMs + 2500;
    link->Handle(event);
    QCOMPARE(fx.Console().last(), QStringLiteral("UDP scan from 127.0.0.1 ended: 31 ports in 2.5 s (53, 161 ...)"));

    TScanEvent six;
    six.Id = 1002;
    TSensorAddress::Parse("fd00::2", six.Source);
    TSensorAddress::Parse("fd00::1", six.Destination);
    six.Kind = TScanEvent::TKind::Xmas;
    six.PortCount = 7;
    link->Handle(six);
    QCOMPARE(fx.Console().last(), QStringLiteral("Xmas scan from fd00::2 to fd00::1: 7 ports"));
    QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("fd00::2"));
    // An IPv6 source gets no reverse name, so the name box stays empty.
    QCOMPARE(frmPS->Edit2->Text(), QString());

    TScanEvent summary;
    summary.Phase = TScanEvent::TPhase::Suppressed;
    // A Suppressed event carries only Count, shown as the number of further sources.
    summary.Count = 4711;
    link->Handle(summary);
    QCOMPARE(fx.Console().last(), QStringLiteral("4711 further scanning sources suppressed"));

    TScanEvent stopped;
    stopped.Phase = TScanEvent::TPhase::Stopped;
    link->Handle(stopped);
    QCOMPARE(fx.Console().last(), QStringLiteral("Stealth-scan detection stopped: the capture device failed"));
    // Ten lines, five per scan, so only the two new scans added to the memo.
    QCOMPARE(frmPSTime->Memo1->LineCount(), 10);
}

void tst_SensorLink::settingsFromTheSensorKey()
{
    {
        // The scope ends the writer before ReadSettings reads the same key.
        TRegIniFile ini("Software\\harbinet");
        ini.WriteSectionInteger("Sensor", "ScanWeight", 40);
        ini.WriteSectionInteger("Sensor", "PortWindowMs", 5);
        // A text value where a number is expected.
        ini.WriteSectionText("Sensor", "ReportsPerSecond", "many");
        ini.WriteSectionInteger("Sensor", "Enabled", 0);
    }
    const TSensorSettings read = TSensorLink::ReadSettings();
    QCOMPARE(read.ScanWeight, 40);
    // 5 ms is raised to the 100 ms minimum.
    QCOMPARE(read.PortWindowMs, 100); // brought up to the least that works
    // "many" is not a number, so the default stays.
    QCOMPARE(read.ReportsPerSecond, TSensorSettings{}.ReportsPerSecond);
    // A key never written keeps its default.
    QCOMPARE(read.PrivilegedWeight, TSensorSettings{}.PrivilegedWeight);
    TSensorLink off;
    // Enabled 0 leaves the link without a sensor, and the console names the key that turned it
    // off.
    off.Start(false);
    QVERIFY(!off.Sensor());
    QCOMPARE(fx.Console().last(), QStringLiteral("Stealth-scan detection is off (Sensor\\Enabled is 0)"));
}

void tst_SensorLink::consoleLines_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<QString>("scan");
    QTest::addColumn<QString>("end");
    using S = TScanEvent::TShape;
    QTest::newRow("ports") << int(S::Ports) << false << "SYN scan from 192.0.2.9 to 192.0.2.1: 2 ports (21, 22)"
                           << "SYN scan from 192.0.2.9 ended: 2 ports in 1.5 s (21, 22)";
    QTest::newRow("slow") << int(S::Ports) << true << "slow SYN scan from 192.0.2.9 to 192.0.2.1: 2 ports (21, 22)"
                          << "slow SYN scan from 192.0.2.9 ended: 2 ports in 1.5 s (21, 22)";
    QTest::newRow("sweep") << int(S::Sweep) << false << "SYN sweep from 192.0.2.9 to 64 addresses: 2 ports (21, 22)"
                           << "SYN sweep from 192.0.2.9 ended: 2 ports in 1.5 s (21, 22)";
    QTest::newRow("distributed")
        << int(S::Distributed) << false
        << "distributed SYN scan from 50 sources (192.0.2.9, 192.0.2.10 ...) to 192.0.2.1: 2 ports (21, 22)"
        << "distributed SYN scan from 50 sources (192.0.2.9, 192.0.2.10 ...) ended: 2 ports in 1.5 s (21, 22)";
}

void tst_SensorLink::consoleLines()
{
    QFETCH(int, shape);
    QFETCH(bool, slow);
    QFETCH(QString, scan);
    QFETCH(QString, end);
    TScanEvent e;
    // Converts the row's int back to the shape.
    e.Shape = TScanEvent::TShape(shape);
    e.Slow = slow;
    QVERIFY(TSensorAddress::Parse("192.0.2.9", e.Source));
    QVERIFY(TSensorAddress::Parse("192.0.2.1", e.Destination));
    e.Sources[0] = e.Source;
    QVERIFY(TSensorAddress::Parse("192.0.2.10", e.Sources[1]));
    e.SourceSampleCount = 2;
    e.SourceCount = 50;
    // The address count appears only in the sweep line, "to 64 addresses".
    e.AddressCount = 64;
    e.PortCount = 2;
    e.FirstPorts = {21, 22};
    e.FirstPortCount = 2;
    // 1000 ms to 2500 ms gives the "1.5 s" of every end line.
    e.FirstMs = 1000;
    e.LastMs = 2500;
    QCOMPARE(TSensorLink::ScanLine(e), scan);
    QCOMPARE(TSensorLink::EndLine(e), end);
    // A dropped-packet count appends its note to the end line.
    QCOMPARE(TSensorLink::EndLine(e, 12),
             end + QStringLiteral("; 12 packets dropped meanwhile, so the count may be low"));
}

QTEST_MAIN(tst_SensorLink)
#include "tst_sensorlink.moc"
