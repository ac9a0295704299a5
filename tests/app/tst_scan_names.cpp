// A scan from a peer with a dotted reverse name, answered by the real resolver
// from the private /etc/hosts of this test's mount namespace (tst_scan_hosts).

#include <QFile>
#include <QTest>

#include <sys/stat.h>

#include "ui/TButton.h"
#include "tst_mainwindow_fixture.h"
#include "support/OutputCapture.h"
#include "support/SkipOrFail.h"
#include "Unstamped.h"

class tst_ScanNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void scannerNameAndIsp();
    void logLineNamesTheScanner_data();
    void logLineNamesTheScanner();
    void floodLineNamesThePeer();

private:
    TMainWindowFixture fx;
};

void tst_ScanNames::initTestCase()
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    // The resolver reads this same file, and the name appears in it only inside the private mount
    // namespace that tst_scan_hosts sets up. Without it the reverse lookups below could not give
    // the expected name, so the whole case is skipped, or failed on CI.
    const bool ours = hosts.open(QIODevice::ReadOnly) && hosts.readAll().contains("dsl-7.pool.isp.example.net");
    if (ours)
        return;
    SKIP_OR_FAIL_ON_CI("needs the private /etc/hosts of tst_scan_hosts (run through ctest)");
}

void tst_ScanNames::scannerNameAndIsp()
{
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6, "127.0.0.7"), 0);
    // Five lines in the time memo mark the scan as reported; the check below then reads the
    // reverse name in Edit2.
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("127.0.0.7"));
    QCOMPARE(frmPS->Edit2->Text(), QStringLiteral("dsl-7.pool.isp.example.net"));

    QVERIFY(frmPS->Button2->Enabled());
    frmPS->Button2->Click();
    QCOMPARE(fx.Opened, QStringList{QStringLiteral("http://www.example.net/")});
}

void tst_ScanNames::logLineNamesTheScanner_data()
{
    QTest::addColumn<quint16>("port");
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("port 6") << quint16(6) << false
                            << QByteArray(" *** Port Scan detected! *** from 127.0.0.7 (dsl-7.pool.isp.example.net) to "
                                          "port 6");
    QTest::newRow("monitor port") << quint16(1024) << false
                                  << QByteArray(" *User has hit port 1024* from 127.0.0.7 (dsl-7.pool.isp.example.net) "
                                                "to port 1024");
    QTest::newRow("port 6 to the journal")
        << quint16(6) << true
        << QByteArray(" *** Port Scan detected! *** from 127.0.0.7 (dsl-7.pool.isp.example.net) to port 6");
}

// A real scan gives exactly one line on standard output, naming the scanner
// and the port; to the journal as a warning.
void tst_ScanNames::logLineNamesTheScanner()
{
    QFETCH(quint16, port);
    QFETCH(bool, journal);
    QFETCH(QByteArray, line);
    // Any port but 6 is heard only once the monitor ports are opened.
    if (port != 6)
        fx.ClickMonitor();
    OutputCapture capture(stdout);
    QVERIFY(capture.Active());
    // JOURNAL_STREAM holds the device and inode of the capture file, so the program can match its
    // standard output against it and write journal priorities.
    if (journal) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(capture.FileName()).constData(), &st), 0);
        qputenv("JOURNAL_STREAM",
                QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)));
    }
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(port, "127.0.0.7"), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    // Unset as soon as the scan is reported, so that no later test's output is taken for journal
    // output.
    qunsetenv("JOURNAL_STREAM");
    const QByteArray output = capture.Finish();
    QList<QByteArray> scans;
    // Only lines naming the scanner's address are kept, so the count checks that the scan wrote
    // exactly one.
    for (const QByteArray &written : output.split('\n'))
        if (written.contains("127.0.0.7"))
            scans.append(written);
    QCOMPARE(scans.size(), 1);
    QVERIFY2(scans[0].endsWith(line), scans[0].constData());
    // "<4>" is the journal's warning priority, expected only when JOURNAL_STREAM matched.
    QCOMPARE(scans[0].startsWith("<4>"), journal);
    // The expected text drops the data row's leading space and adds back the newline that the
    // split removed.
    QCOMPARE(Unstamped(scans[0]), line.mid(1) + '\n');
}

// The console keeps its "User is trying to flood" line as it is; the line on
// standard output names the peer, as the scan's own line did.
void tst_ScanNames::floodLineNamesThePeer()
{
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6, "127.0.0.7"), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    // The capture starts after the scan's own line, so only the flood line lands in it.
    OutputCapture capture(stdout);
    QVERIFY(capture.Active());
    QVERIFY(peer.Send("hello\r\n"));
    QTRY_COMPARE(fx.CountConsole(QStringLiteral("User is trying to flood")), 1);
    const QByteArray output = capture.Finish();
    // The whole capture is this one line, with the scanner's address, name and port.
    QCOMPARE(Unstamped(output), QByteArray("User is trying to flood from 127.0.0.7 (dsl-7.pool.isp.example.net) to "
                                           "port 6\n"));
}

QTEST_MAIN(tst_ScanNames)
#include "tst_scan_names.moc"
