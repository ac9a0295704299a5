// Real packets against the running sensor, in a private network namespace
// (the test is registered ISOLATED): nmap scans from spoofed loopback
// sources, ordinary traffic that must stay quiet, and a spoofed flood.

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/PrivilegedHelper.h"
#include "sensor/TPacketSensor.h"
#include "support/SkipOrFail.h"
#include "RealPacketSupport.h"

Q_DECLARE_METATYPE(TScanEvent::TKind)

namespace {

using Phase = TScanEvent::TPhase;
using Kind = TScanEvent::TKind;

bool Run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

using packettest::Bound;
using packettest::Fd;
using packettest::V4;

} // namespace

class tst_PacketSensor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scanReportedOnce_data();
    void scanReportedOnce();
    void ordinaryTrafficStaysQuiet();
    void spoofedFloodIsBoundedAndAFreshScanStillSeen();
    void createAndDestroyWhileScanned();
    void deviceGoingAwayStopsWithOneEvent();

private:
    void Collect(TPacketSensor &sensor);
    int Started(const QString &source) const;
    const TScanEvent *Ended(const QString &source) const;
    // A SYN scan of 7 privileged ports from source: once it is reported,
    // everything captured before it has been weighed.
    bool Marker(const QString &source);

    std::unique_ptr<TPacketSensor> sensor_;
    std::vector<TScanEvent> events_;
    std::unique_ptr<Fd> listener_;
};

void tst_PacketSensor::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nmap")).isEmpty())
        SKIP_OR_FAIL_ON_CI("nmap is not installed");
    // The capture runs in the privileged helper, as in the program.
    QVERIFY2(PrivilegedHelper::Instance().Start(HARBINET_HELPER_PATH), PrivilegedHelper::Instance().Problem().c_str());
    // Each source of the table is its own address; the IPv6 pair lives on loopback.
    QVERIFY(Run(QStringLiteral("ip"), {"-6", "addr", "add", "fd00::1/128", "dev", "lo"}));
    QVERIFY(Run(QStringLiteral("ip"), {"-6", "addr", "add", "fd00::2/128", "dev", "lo"}));
    // Closed UDP ports answer without the usual rate limit, so UDP scans end quickly.
    QVERIFY(Run(QStringLiteral("sysctl"), {"-q", "-w", "net.ipv4.icmp_ratelimit=0"}));
    QVERIFY(Run(QStringLiteral("sysctl"), {"-q", "-w", "net.ipv6.icmp.ratelimit=0"}));
    // One open port inside every scanned range shows how its handshake ended.
    listener_ = std::make_unique<Fd>(Bound(SOCK_STREAM, "0.0.0.0", 50));
    QVERIFY(listener_->fd >= 0);
    QCOMPARE(listen(listener_->fd, 128), 0);
}

void tst_PacketSensor::Collect(TPacketSensor &sensor)
{
    sensor.OnScan = [this](const TScanEvent &event) { events_.push_back(event); };
}

void tst_PacketSensor::init()
{
    events_.clear();
    sensor_ = std::make_unique<TPacketSensor>();
    Collect(*sensor_);
    TSensorSettings settings;
    settings.PortWindowMs = 1000; // closes each scan soon after it ends
    if (!sensor_->Start(settings))
        QFAIL(("the sensor did not start: " + sensor_->ErrorText()).c_str());
}

void tst_PacketSensor::cleanup()
{
    sensor_.reset();
}

int tst_PacketSensor::Started(const QString &source) const
{
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const TScanEvent &e) {
        return e.Phase == Phase::Started && QString::fromStdString(e.Source.ToString()) == source;
    }));
}

const TScanEvent *tst_PacketSensor::Ended(const QString &source) const
{
    for (const TScanEvent &e : events_)
        if (e.Phase == Phase::Ended && QString::fromStdString(e.Source.ToString()) == source)
            return &e;
    return nullptr;
}

bool tst_PacketSensor::Marker(const QString &source)
{
    if (!Run(QStringLiteral("nmap"),
             {"-n", "-Pn", "-sS", "-T5", "--max-retries", "0", "-p", "1-7", "-S", source, "-e", "lo", "127.0.0.1"}))
        return false;
    return QTest::qWaitFor([&] { return Started(source) == 1; }, 10000);
}

void tst_PacketSensor::scanReportedOnce_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<TScanEvent::TKind>("kind");
    QTest::newRow("SYN") << QStringList{"-sS"} << "127.0.0.11"
                         << "127.0.0.1" << Kind::Syn;
    QTest::newRow("connect") << QStringList{"-sT"} << "127.0.0.12"
                             << "127.0.0.1" << Kind::Connect;
    QTest::newRow("FIN") << QStringList{"-sF"} << "127.0.0.13"
                         << "127.0.0.1" << Kind::Fin;
    QTest::newRow("NULL") << QStringList{"-sN"} << "127.0.0.14"
                          << "127.0.0.1" << Kind::Null;
    QTest::newRow("Xmas") << QStringList{"-sX"} << "127.0.0.15"
                          << "127.0.0.1" << Kind::Xmas;
    QTest::newRow("UDP") << QStringList{"-sU"} << "127.0.0.16"
                         << "127.0.0.1" << Kind::Udp;
    QTest::newRow("IPv6 SYN") << QStringList{"-6", "-sS"} << "fd00::2"
                              << "fd00::1" << Kind::Syn;
    QTest::newRow("SYN in tiny fragments") << QStringList{"-sS", "-f"} << "127.0.0.17"
                                           << "127.0.0.1" << Kind::Fragment;
}

void tst_PacketSensor::scanReportedOnce()
{
    QFETCH(QStringList, options);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(TScanEvent::TKind, kind);
    const QStringList arguments = options + QStringList{"-n",   "-Pn", "-T5", "--max-retries", "1", "-p", "1-100", "-S",
                                                        source, "-e",  "lo",  target};
    QVERIFY(Run(QStringLiteral("nmap"), arguments));
    QTRY_VERIFY_WITH_TIMEOUT(Ended(source) != nullptr, 10000);
    QCOMPARE(Started(source), 1);
    const TScanEvent *ended = Ended(source);
    QCOMPARE(ended->Kind, kind);
    QCOMPARE(ended->PortCount, 100u);
    QCOMPARE(QString::fromStdString(ended->Destination.ToString()), target);
    // Nothing else was reported: the answers of the target, nmap's own
    // packets as they left, loopback's second copy of each packet.
    for (const TScanEvent &e : events_)
        QCOMPARE(QString::fromStdString(e.Source.ToString()), source);
}

void tst_PacketSensor::ordinaryTrafficStaysQuiet()
{
    // 1,000 connections from one client to one port: the server's answers
    // reach 1,000 client ports.
    const Fd server(Bound(SOCK_STREAM, "127.0.0.1", 8080));
    QVERIFY(server.fd >= 0);
    QCOMPARE(listen(server.fd, 1024), 0);
    const sockaddr_in to = V4("127.0.0.1", 8080);
    for (int i = 0; i < 1000; ++i) {
        const Fd client(Bound(SOCK_STREAM, "127.0.0.21", 0));
        QCOMPARE(::connect(client.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
        const Fd accepted(accept(server.fd, nullptr, nullptr));
        QVERIFY(accepted.fd >= 0);
    }
    // A burst of 50 connections from one client to three ports.
    std::vector<std::unique_ptr<Fd>> servers;
    for (uint16_t port : {8081, 8082, 8083}) {
        servers.push_back(std::make_unique<Fd>(Bound(SOCK_STREAM, "127.0.0.1", port)));
        QCOMPARE(listen(servers.back()->fd, 64), 0);
    }
    for (int i = 0; i < 50; ++i) {
        const sockaddr_in port = V4("127.0.0.1", static_cast<uint16_t>(8081 + i % 3));
        const Fd client(Bound(SOCK_STREAM, "127.0.0.22", 0));
        QCOMPARE(::connect(client.fd, reinterpret_cast<const sockaddr *>(&port), sizeof port), 0);
        const Fd accepted(accept(servers[static_cast<size_t>(i % 3)]->fd, nullptr, nullptr));
        QVERIFY(accepted.fd >= 0);
    }
    // A name server answering 50 queries, each from a new client port.
    const Fd dns(Bound(SOCK_DGRAM, "127.0.0.53", 53));
    QVERIFY(dns.fd >= 0);
    const sockaddr_in dnsAddress = V4("127.0.0.53", 53);
    for (int i = 0; i < 50; ++i) {
        const Fd client(Bound(SOCK_DGRAM, "127.0.0.23", 0));
        const char query[12] = {};
        QCOMPARE(sendto(client.fd, query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&dnsAddress),
                        sizeof dnsAddress),
                 ssize_t(sizeof query));
        char buffer[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            recvfrom(dns.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        QCOMPARE(
            sendto(dns.fd, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr *>(&from), fromLength),
            got);
        QCOMPARE(recv(client.fd, buffer, sizeof buffer, 0), got);
    }
    QVERIFY(Marker(QStringLiteral("127.0.0.29")));
    for (const TScanEvent &e : events_)
        QCOMPARE(QString::fromStdString(e.Source.ToString()), QStringLiteral("127.0.0.29"));
}

void tst_PacketSensor::spoofedFloodIsBoundedAndAFreshScanStillSeen()
{
    if (QStandardPaths::findExecutable(QStringLiteral("hping3")).isEmpty())
        SKIP_OR_FAIL_ON_CI("hping3 is not installed");
    // Every spoofed source touches a listening port, so each one alone is a scan.
    sensor_->SetTripwires({6});
    const Fd port6(Bound(SOCK_STREAM, "0.0.0.0", 6));
    QCOMPARE(listen(port6.fd, 16), 0);
    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flood.start(QStringLiteral("timeout"),
                {"3", "hping3", "--flood", "--rand-source", "-q", "-S", "-p", "6", "127.0.0.1"});
    QVERIFY(flood.waitForStarted(5000));
    QVERIFY(flood.waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(events_.begin(), events_.end(), [](const TScanEvent &e) { return e.Phase == Phase::Suppressed; }),
        5000);
    QVERIFY(Marker(QStringLiteral("127.0.0.39")));
    // The sensor saw the flood, reported at most its rate and summed up the
    // rest once per second.
    QVERIFY(sensor_->PacketsSeen() > 1000);
    int started = 0;
    std::vector<int64_t> summaries;
    for (const TScanEvent &e : events_) {
        if (e.Phase == Phase::Started)
            ++started;
        if (e.Phase == Phase::Suppressed)
            summaries.push_back(e.FirstMs);
    }
    QVERIFY2(started <= 1 + 5 * TSensorSettings{}.ReportsPerSecond, qPrintable(QString::number(started)));
    QVERIFY(summaries.size() <= 5);
    for (size_t i = 1; i < summaries.size(); ++i)
        QVERIFY(summaries[i] - summaries[i - 1] >= 900);
}

void tst_PacketSensor::createAndDestroyWhileScanned()
{
    // Scans keep coming while sensors start and stop underneath them, with
    // events in flight to this thread; the last one still reports a scan.
    // The fixture's sensor goes first, so only the loop's sensors can see it.
    sensor_.reset();
    QProcess scan;
    scan.start(QStringLiteral("nmap"), {"-n", "-Pn", "-sS", "-T5", "--max-retries", "0", "-p", "1-65535", "-S",
                                        "127.0.0.41", "-e", "lo", "127.0.0.1"});
    QVERIFY(scan.waitForStarted(5000));
    std::unique_ptr<TPacketSensor> sensor;
    for (int i = 0; i < 40; ++i) {
        sensor = std::make_unique<TPacketSensor>();
        Collect(*sensor);
        QVERIFY(sensor->Start(TSensorSettings{}));
        QTest::qWait(i % 4 == 0 ? 20 : 1);
        if (i % 2)
            QCoreApplication::processEvents();
    }
    scan.kill();
    scan.waitForFinished(5000);
    // A slow build may outlast the long scan: a short one of its own shows
    // the last sensor works.
    QVERIFY(Run(QStringLiteral("nmap"), {"-n", "-Pn", "-sS", "-T5", "--max-retries", "0", "-p", "1-100", "-S",
                                         "127.0.0.42", "-e", "lo", "127.0.0.1"}));
    QTRY_VERIFY_WITH_TIMEOUT(Started(QStringLiteral("127.0.0.42")) == 1, 10000);
}

void tst_PacketSensor::deviceGoingAwayStopsWithOneEvent()
{
    // The helper runs one capture: this test's sensor takes the fixture's place.
    sensor_.reset();
    QVERIFY(Run(QStringLiteral("ip"), {"link", "add", "sensor0", "type", "veth", "peer", "name", "sensor1"}));
    QVERIFY(Run(QStringLiteral("ip"), {"link", "set", "sensor0", "up"}));
    TPacketSensor sensor;
    std::vector<TScanEvent> seen;
    sensor.OnScan = [&](const TScanEvent &e) { seen.push_back(e); };
    QVERIFY(sensor.Start(TSensorSettings{}, "sensor0"));
    QVERIFY(Run(QStringLiteral("ip"), {"link", "del", "sensor0"}));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), size_t(1), 5000);
    QCOMPARE(seen[0].Phase, Phase::Stopped);
    QTest::qWait(300);
    QCOMPARE(seen.size(), size_t(1));
}

QTEST_GUILESS_MAIN(tst_PacketSensor)
#include "tst_packetsensor.moc"
