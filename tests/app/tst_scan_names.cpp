// A scan from a peer with a dotted reverse name, answered by the real resolver
// from the private /etc/hosts of this test's mount namespace (tst_scan_hosts).

#include <QFile>
#include <QTest>

#include "TButton.h"
#include "tst_mainwindow_fixture.h"

class tst_ScanNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void scannerNameAndIsp();

private:
    TMainWindowFixture fx;
};

void tst_ScanNames::initTestCase()
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    const bool ours = hosts.open(QIODevice::ReadOnly) && hosts.readAll().contains("dsl-7.pool.isp.example.net");
    if (ours)
        return;
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        QFAIL("the private /etc/hosts is not in place, and CI must not skip this test");
    QSKIP("needs the private /etc/hosts of tst_scan_hosts (run through ctest)");
}

void tst_ScanNames::scannerNameAndIsp()
{
    TPeer peer;
    QCOMPARE(peer.Connect(6, "127.0.0.7"), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    QCOMPARE(frmPS->Edit1->Text(), QStringLiteral("127.0.0.7"));
    QCOMPARE(frmPS->Edit2->Text(), QStringLiteral("dsl-7.pool.isp.example.net"));

    frmPS->Button2->Click();
    QCOMPARE(fx.Opened, QStringList{QStringLiteral("http://www.example.net/")});
}

QTEST_MAIN(tst_ScanNames)
#include "tst_scan_names.moc"
