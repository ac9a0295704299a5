// Desktop notifications of scans, against a small notification service on
// the private session bus of this test (dbus-run-session), with real scans
// from peers named by the private /etc/hosts (tst_scan_hosts).

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>

#include "app/ScanNotifier.h"
#include "tst_mainwindow_fixture.h"
#include "support/SkipOrFail.h"

// Counts what it is asked to show, as the desktop's service would show it.
class TNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList Bodies;
    QStringList Summaries;
    QSet<uint> Shown; // ids on screen, a replaced one counted once
    int Calls = 0;

public Q_SLOTS:
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        ++Calls;
        Summaries << summary;
        Bodies << body;
        if (!actions.contains(QStringLiteral("default")))
            Bodies << QStringLiteral("(no default action)");
        const uint id = replaces != 0 && Shown.contains(replaces) ? replaces : ++lastId_;
        Shown.insert(id);
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

private:
    uint lastId_ = 0;
};

// Records the action keys of the clicks the service reports, in order.
class TClickRecorder : public QObject {
    Q_OBJECT
public:
    QStringList Keys;

public Q_SLOTS:
    void ActionInvoked(uint, const QString &key) { Keys << key; }
};

// The service's signal that a notification was clicked.
QDBusMessage Click(uint id, const QString &key)
{
    QDBusMessage click =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    click << id << key;
    return click;
}

class tst_Notifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void oneScanOutOfView_data();
    void oneScanOutOfView();
    void clickShowsTheWindow();
    void floodFromManySources();
    void sensorScanShowsItsCount();
    void withoutServiceNothingFails();

private:
    bool StartService();
    // Scans port 6 from address and waits until the scan is reported.
    void Scan(const char *address);

    TMainWindowFixture fx;
    std::unique_ptr<TScanNotifier> notifier_;
    std::unique_ptr<TNotificationService> service_;
    std::unique_ptr<QDBusConnection> serviceBus_;
    int scans_ = 0;
};

void tst_Notifications::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        SKIP_OR_FAIL_ON_CI("needs a private session bus (run through ctest: dbus-run-session)");
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly) || !hosts.readAll().contains("dsl-7.pool.isp.example.net"))
        SKIP_OR_FAIL_ON_CI("needs the private /etc/hosts of tst_scan_hosts (run through ctest)");
}

void tst_Notifications::init()
{
    fx.SetUp();
    scans_ = 0;
    notifier_ = std::make_unique<TScanNotifier>(QDBusConnection::sessionBus());
    notifier_->Attach(frmPS);
}

void tst_Notifications::cleanup()
{
    notifier_.reset();
    fx.TearDown();
    if (serviceBus_) {
        serviceBus_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        serviceBus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(serviceBus_->name());
    }
    serviceBus_.reset();
    service_.reset();
}

bool tst_Notifications::StartService()
{
    static int round = 0;
    service_ = std::make_unique<TNotificationService>();
    serviceBus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service%1").arg(++round)));
    return serviceBus_->isConnected() &&
           serviceBus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), service_.get(),
                                       QDBusConnection::ExportAllSlots) &&
           serviceBus_->registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void tst_Notifications::Scan(const char *address)
{
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6, address), 0);
    ++scans_;
    QElapsedTimer waited;
    waited.start();
    while (fx.CountConsole(QStringLiteral("*** Port Scan detected! ***")) < scans_ && waited.elapsed() < 10000)
        QTest::qWait(1);
    QCOMPARE(fx.CountConsole(QStringLiteral("*** Port Scan detected! ***")), scans_);
}

void tst_Notifications::oneScanOutOfView_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("notified");
    QTest::newRow("minimized") << "minimized" << true;
    QTest::newRow("hidden, scanner already shown") << "hidden after a scan" << true;
    // The window comes back by itself for a new address: no notification.
    QTest::newRow("hidden, new scanner") << "hidden" << false;
    QTest::newRow("shown") << "shown" << false;
}

void tst_Notifications::oneScanOutOfView()
{
    QFETCH(QString, window);
    QFETCH(bool, notified);
    QVERIFY(StartService());
    frmPS->Show();
    QVERIFY(QTest::qWaitForWindowExposed(frmPS));
    if (window == QLatin1String("minimized"))
        frmPS->SetWindowState(TWindowState::wsMinimized);
    if (window == QLatin1String("hidden after a scan")) {
        Scan("127.0.0.7");
        frmPS->Hide();
    }
    if (window == QLatin1String("hidden"))
        frmPS->Hide();

    Scan("127.0.0.7");
    const QString body = QStringLiteral("127.0.0.7 (dsl-7.pool.isp.example.net) hit port 6");
    if (notified) {
        QTRY_COMPARE(service_->Bodies, QStringList{body});
        QCOMPARE(service_->Summaries, QStringList{QStringLiteral("Port scan detected")});
        return;
    }
    // Nothing was sent for that scan: a later one from another scanner, with
    // the window minimized, is the first the service hears of.
    frmPS->Show();
    frmPS->SetWindowState(TWindowState::wsMinimized);
    Scan("127.0.0.8");
    QTRY_COMPARE(service_->Bodies, QStringList{QStringLiteral("127.0.0.8 hit port 6")});
}

void tst_Notifications::clickShowsTheWindow()
{
    QVERIFY(StartService());
    frmPS->Show();
    frmPS->SetWindowState(TWindowState::wsMinimized);
    Scan("127.0.0.7");
    QTRY_COMPARE(service_->Shown.size(), 1);
    const uint id = *service_->Shown.begin();

    // A click on a notification that is not ours does nothing. The click
    // reaches this process's connection to the bus before a marker sent
    // after it, and is handed to the notifier before the marker is handed to
    // the recorder; once the recorder has the marker, the click has had its
    // effect, if any.
    TClickRecorder clicks;
    // QtDBus connects bus signals by slot name only.
    QVERIFY(QDBusConnection::sessionBus().connect(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"), &clicks,
        SLOT(ActionInvoked(uint, QString))));
    QVERIFY(serviceBus_->send(Click(id + 100, QStringLiteral("default"))));
    QVERIFY(serviceBus_->send(Click(id + 101, QStringLiteral("marker"))));
    QTRY_VERIFY(clicks.Keys.contains(QStringLiteral("marker")));
    QCOMPARE(clicks.Keys, (QStringList{QStringLiteral("default"), QStringLiteral("marker")}));
    QCOMPARE(frmPS->WindowState(), TWindowState::wsMinimized);

    // A click on ours shows the window.
    QVERIFY(serviceBus_->send(Click(id, QStringLiteral("default"))));
    QTRY_COMPARE(frmPS->WindowState(), TWindowState::wsNormal);
    QVERIFY(frmPS->isVisible());
}

void tst_Notifications::floodFromManySources()
{
    QVERIFY(StartService());
    frmPS->Show();
    frmPS->SetWindowState(TWindowState::wsMinimized);
    QElapsedTimer flood;
    flood.start();
    for (int i = 0; i < 500; ++i) {
        const QByteArray address = QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250).toLatin1();
        Scan(address.constData());
        if (QTest::currentTestFailed())
            return;
    }
    const qint64 seconds = flood.elapsed() / 1000;
    // Every held scan ends up in the summary, which is updated in place.
    QTRY_VERIFY2_WITH_TIMEOUT(service_->Bodies.contains(QStringLiteral("499 more scans")),
                              qPrintable(service_->Bodies.join(QLatin1Char('|'))), 5000);
    QCOMPARE(service_->Bodies.first(), QStringLiteral("127.0.1.1 hit port 6"));
    QCOMPARE(service_->Shown.size(), 2);
    // At most one call a second, whatever the flood's rate.
    QVERIFY2(service_->Calls <= seconds + 3,
             qPrintable(QStringLiteral("%1 calls in %2 s").arg(service_->Calls).arg(seconds)));
}

// A scan the packet sensor goes on counting: its notification shows the
// count it has now, updated in place, not the count of its first report.
void tst_Notifications::sensorScanShowsItsCount()
{
    QVERIFY(StartService());
    frmPS->Show();
    frmPS->SetWindowState(TWindowState::wsMinimized);
    const QString scanner = QStringLiteral("203.0.113.9");
    frmPS->ShowSensorScan(scanner, QStringLiteral("SYN scan, 7 ports"));
    QTRY_COMPARE(service_->Bodies, QStringList{QStringLiteral("203.0.113.9: SYN scan, 7 ports")});
    frmPS->UpdateSensorScan(scanner, QStringLiteral("SYN scan, 400 ports"));
    frmPS->UpdateSensorScan(scanner, QStringLiteral("SYN scan, 1000 ports"));
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("SYN scan, 1000 ports"));
    QTRY_COMPARE(service_->Bodies.size(), 2);
    QCOMPARE(service_->Bodies.last(), QStringLiteral("203.0.113.9: SYN scan, 1000 ports"));
    QCOMPARE(service_->Shown.size(), 1);

    // Another scanner's counts leave this notification alone.
    frmPS->UpdateSensorScan(QStringLiteral("203.0.113.10"), QStringLiteral("UDP scan, 30 ports"));
    QCOMPARE(frmPS->Edit4->Text(), QStringLiteral("SYN scan, 1000 ports"));
    // The scan ends with its total: the same notification shows it.
    frmPS->UpdateSensorScan(scanner, QStringLiteral("SYN scan, 1024 ports"));
    QTRY_COMPARE(service_->Bodies.size(), 3);
    QCOMPARE(service_->Bodies.last(), QStringLiteral("203.0.113.9: SYN scan, 1024 ports"));
    QCOMPARE(service_->Shown.size(), 1);
}

void tst_Notifications::withoutServiceNothingFails()
{
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
    frmPS->Show();
    frmPS->SetWindowState(TWindowState::wsMinimized);
    Scan("127.0.0.7");
    Scan("127.0.0.8");
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 10);
    QCOMPARE(fx.Boxes, QStringList());
}

QTEST_MAIN(tst_Notifications)
#include "tst_notifications.moc"
