// Real scans against the capture thread itself, in a private network
// namespace (the test is registered ISOLATED): ACK, window and Maimon scans,
// a slow scan, a sweep of our addresses, spoofed sources that add up only
// together, scans during and right after a spoofed flood, IPv6 probes behind
// long header chains, and ordinary traffic that must stay quiet.

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PacketBuilder.h"
#include "sensor/TCaptureThread.h"
#include "sensor/TPortSet.h"
#include "support/SkipOrFail.h"
#include "RealPacketSupport.h"

Q_DECLARE_METATYPE(TScanEvent::TKind)

namespace {

using Phase = TScanEvent::TPhase;
using Kind = TScanEvent::TKind;
using Shape = TScanEvent::TShape;

bool Run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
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

// nmap from a spoofed loopback source, at full speed unless told otherwise.
QStringList Nmap(const QStringList &options, const QString &source, const QString &target, const QString &ports)
{
    return options + QStringList{"-n", "-Pn", "--max-retries", "1", "-p", ports, "-S", source, "-e", "lo", target};
}

bool Have(const char *tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

using packettest::Bound;
using packettest::Fd;
using packettest::V4;

bool Connect(int fd, const char *address, uint16_t port)
{
    const sockaddr_in to = V4(address, port);
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
}

// Sends a hand-made IPv6 packet out of loopback: the stack receives it as if
// a peer had sent it. Loopback's Ethernet addresses are all zero; any other
// would mark the frame as meant for another host.
bool Inject(const QByteArray &packet)
{
    const QByteArray frame = QByteArray(12, '\0') + QByteArray("\x86\xdd", 2) + packet;
    const Fd raw(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (raw.fd < 0)
        return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    to.sll_halen = ETH_ALEN;
    return sendto(raw.fd, frame.constData(), static_cast<size_t>(frame.size()), 0, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == frame.size();
}

} // namespace

class tst_CaptureScans : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scanReportedOnce_data();
    void scanReportedOnce();
    void longHeaderChainIsAnEvasiveProbe_data();
    void longHeaderChainIsAnEvasiveProbe();
    void sweepOfOnePortAcrossOurAddresses_data();
    void sweepOfOnePortAcrossOurAddresses();
    void spoofedSourcesAddUpTogether();
    void scanDuringAFloodStillReported();
    void freshScanRightAfterAFloodWithin200Ms();
    void slowScanReported();
    void ordinaryTrafficStaysQuiet();

private:
    std::vector<TScanEvent> Events() const;
    std::vector<TScanEvent> From(const QString &source, Phase phase) const;
    // A SYN scan of 7 privileged ports from source: once it is reported,
    // everything captured before it has been weighed.
    bool Marker(const QString &source);
    // hping3 sending spoofed SYNs from random sources to port 6 of 127.0.0.1
    // at up to about 8,400 a second (as fast as its timer allows), in the background.
    bool StartFlood(QProcess &flood, int seconds);

    TPortSet tripwires_;
    mutable std::mutex mutex_;
    std::vector<TScanEvent> events_;
    std::unique_ptr<TCaptureThread> capture_;
};

void tst_CaptureScans::initTestCase()
{
    if (!Have("nmap"))
        SKIP_OR_FAIL_ON_CI("nmap is not installed");
    // The addresses a sweep runs across, and an IPv6 one for the header chains.
    for (int i = 1; i <= 50; ++i)
        QVERIFY(Run(QStringLiteral("ip"), {"addr", "add", QStringLiteral("127.0.1.%1/32").arg(i), "dev", "lo"}));
    QVERIFY(Run(QStringLiteral("ip"), {"-6", "addr", "add", "fd00::1/128", "dev", "lo", "nodad"}));
    QVERIFY(Run(QStringLiteral("sysctl"), {"-q", "-w", "net.ipv4.icmp_ratelimit=0"}));
}

void tst_CaptureScans::init()
{
    {
        const std::lock_guard lock(mutex_);
        events_.clear();
    }
    tripwires_.Clear();
    TSensorSettings settings;
    settings.PortWindowMs = 1000; // closes each scan soon after it ends
    capture_ = std::make_unique<TCaptureThread>(settings, &tripwires_, [this](const TScanEvent &event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
    });
    std::string error;
    bool denied = false;
    if (!capture_->Open("any", error, denied))
        QFAIL(("the capture did not open: " + error).c_str());
    capture_->Start();
}

void tst_CaptureScans::cleanup()
{
    capture_.reset();
}

std::vector<TScanEvent> tst_CaptureScans::Events() const
{
    const std::lock_guard lock(mutex_);
    return events_;
}

std::vector<TScanEvent> tst_CaptureScans::From(const QString &source, Phase phase) const
{
    std::vector<TScanEvent> found;
    for (const TScanEvent &e : Events())
        if (e.Phase == phase && QString::fromStdString(e.Source.ToString()) == source)
            found.push_back(e);
    return found;
}

bool tst_CaptureScans::Marker(const QString &source)
{
    if (!Run(QStringLiteral("nmap"),
             Nmap({"-sS", "-T5"}, source, QStringLiteral("127.0.0.1"), QStringLiteral("11-17"))))
        return false;
    return QTest::qWaitFor([&] { return From(source, Phase::Started).size() == 1; }, 10000);
}

bool tst_CaptureScans::StartFlood(QProcess &flood, int seconds)
{
    // A count rather than a timer: hping3 ends by itself, and kill() reaches it.
    flood.setStandardOutputFile(QProcess::nullDevice());
    flood.setStandardErrorFile(QProcess::nullDevice());
    flood.start(QStringLiteral("hping3"), {"-q", "-i", "u50", "-c", QString::number(seconds * 8400), "--rand-source",
                                           "-S", "-p", "6", "127.0.0.1"});
    return flood.waitForStarted(5000);
}

void tst_CaptureScans::scanReportedOnce_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("source");
    QTest::addColumn<TScanEvent::TKind>("kind");
    QTest::newRow("ACK") << QStringList{"-sA"} << "127.0.0.11" << Kind::Ack;
    QTest::newRow("window") << QStringList{"-sW"} << "127.0.0.12" << Kind::Ack;
    QTest::newRow("Maimon") << QStringList{"-sM"} << "127.0.0.13" << Kind::Maimon;
    QTest::newRow("connect") << QStringList{"-sT"} << "127.0.0.14" << Kind::Connect;
}

void tst_CaptureScans::scanReportedOnce()
{
    QFETCH(QStringList, options);
    QFETCH(QString, source);
    QFETCH(TScanEvent::TKind, kind);
    QVERIFY(Run(QStringLiteral("nmap"), Nmap(options + QStringList{"-T5"}, source, "127.0.0.1", "1-100")));
    QTRY_VERIFY_WITH_TIMEOUT(!From(source, Phase::Ended).empty(), 10000);
    // One report, named right from its first line.
    QCOMPARE(From(source, Phase::Started).size(), size_t(1));
    QCOMPARE(From(source, Phase::Started)[0].Kind, kind);
    const TScanEvent ended = From(source, Phase::Ended)[0];
    QCOMPARE(ended.Kind, kind);
    QCOMPARE(ended.PortCount, 100u);
    QCOMPARE(QString::fromStdString(ended.Destination.ToString()), QStringLiteral("127.0.0.1"));
    // Nothing else: not the resets we sent back, not the loopback copies.
    for (const TScanEvent &e : Events())
        QCOMPARE(QString::fromStdString(e.Source.ToString()), source);
}

void tst_CaptureScans::longHeaderChainIsAnEvasiveProbe_data()
{
    QTest::addColumn<int>("headers");
    QTest::addColumn<QString>("source");
    QTest::newRow("9 extension headers") << 9 << "fd00::9";
    QTest::newRow("20 extension headers") << 20 << "fd00::20";
}

void tst_CaptureScans::longHeaderChainIsAnEvasiveProbe()
{
    QFETCH(int, headers);
    QFETCH(QString, source);
    QByteArray chain;
    for (int i = 0; i < headers; ++i)
        chain += frames::Extension(i + 1 < headers ? 60 : 6);
    const QByteArray packet =
        frames::Ipv6(source.toLatin1().constData(), "fd00::1", 60, chain + frames::Tcp(40000, 22, TPacketDecoder::SYN));
    QVERIFY(Inject(packet));
    QTRY_VERIFY_WITH_TIMEOUT(!From(source, Phase::Started).empty(), 5000);
    const TScanEvent started = From(source, Phase::Started)[0];
    QCOMPARE(started.Kind, Kind::Evasive);
    QCOMPARE(QString::fromStdString(started.Destination.ToString()), QStringLiteral("fd00::1"));
}

void tst_CaptureScans::sweepOfOnePortAcrossOurAddresses_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("summary");
    QTest::newRow("nmap, port 22, 50 addresses")
        << "nmap" << Nmap({"-sS", "-T5"}, "127.0.0.21", "127.0.1.1-50", "22") << "127.0.0.21"
        << "SYN sweep of port 22, 50 addresses";
    // zmap's default block list holds loopback: an empty one instead.
    QTest::newRow("zmap, port 80, 64 addresses")
        << "zmap"
        << QStringList{"-q", "-p",        "80", "-i",   "lo", "-S", "127.0.0.22", "-G",        "00:00:00:00:00:00",
                       "-b", "/dev/null", "-r", "2000", "-c", "1",  "-o",         "/dev/null", "127.0.1.0/26"}
        << "127.0.0.22"
        << "SYN sweep of port 80, 64 addresses";
}

void tst_CaptureScans::sweepOfOnePortAcrossOurAddresses()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, source);
    QFETCH(QString, summary);
    if (!Have(tool.toLatin1().constData()))
        SKIP_OR_FAIL_ON_CI("a scanner of the table is not installed");
    QVERIFY(Run(tool, arguments));
    QTRY_VERIFY_WITH_TIMEOUT(!From(source, Phase::Ended).empty(), 10000);
    QCOMPARE(From(source, Phase::Started).size(), size_t(1));
    QCOMPARE(From(source, Phase::Started)[0].Shape, Shape::Sweep);
    const TScanEvent ended = From(source, Phase::Ended)[0];
    QCOMPARE(QString::fromStdString(ended.Summary()), summary);
}

void tst_CaptureScans::spoofedSourcesAddUpTogether()
{
    if (!Have("hping3"))
        SKIP_OR_FAIL_ON_CI("hping3 is not installed");
    // 50 sources, each two SYNs to its own pair of privileged ports: each
    // stays far below the threshold.
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int i = 0; i < 50; ++i) {
        auto sender = std::make_unique<QProcess>();
        sender->setStandardOutputFile(QProcess::nullDevice());
        sender->setStandardErrorFile(QProcess::nullDevice());
        sender->start(QStringLiteral("hping3"),
                      {"-q", "-a", QStringLiteral("127.0.2.%1").arg(i + 1), "-S", "-p",
                       QStringLiteral("++%1").arg(2 * i + 1), "-c", "2", "-i", "u10000", "127.0.0.1"});
        senders.push_back(std::move(sender));
    }
    for (auto &sender : senders)
        QVERIFY(sender->waitForFinished(20000));
    const auto ended = [this] {
        std::vector<TScanEvent> found;
        for (const TScanEvent &e : Events())
            if (e.Phase == Phase::Ended)
                found.push_back(e);
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!ended().empty(), 15000);
    std::vector<TScanEvent> started;
    for (const TScanEvent &e : Events())
        if (e.Phase == Phase::Started)
            started.push_back(e);
    QCOMPARE(started.size(), size_t(1));
    QCOMPARE(started[0].Shape, Shape::Distributed);
    QCOMPARE(started[0].Kind, Kind::Syn);
    QVERIFY(started[0].SourceSampleCount > 0);
    QCOMPARE(ended().size(), size_t(1));
    QCOMPARE(ended()[0].Id, started[0].Id);
    QCOMPARE(ended()[0].SourceCount, 50u);
    QCOMPARE(ended()[0].PortCount, 100u);
}

void tst_CaptureScans::scanDuringAFloodStillReported()
{
    if (!Have("hping3"))
        SKIP_OR_FAIL_ON_CI("hping3 is not installed");
    // Every spoofed source touches a listening port, so each one alone is a scan.
    tripwires_.Set(6, true);
    const Fd port6(Bound(SOCK_STREAM, "0.0.0.0", 6));
    QCOMPARE(listen(port6.fd, 16), 0);
    QProcess flood;
    QVERIFY(StartFlood(flood, 12));
    // 21 high ports, one every 400 ms: it weighs enough only at its last port.
    const QString source = QStringLiteral("127.0.0.31");
    QVERIFY(Run(QStringLiteral("nmap"), Nmap({"-sS", "--scan-delay", "400ms"}, source, "127.0.0.1", "2000-2020")));
    QTRY_VERIFY_WITH_TIMEOUT(!From(source, Phase::Started).empty(), 5000);
    QCOMPARE(From(source, Phase::Started)[0].PortCount, 21u);
    flood.kill();
    flood.waitForFinished(5000);
    // The flood itself cost at most its share of each second's reports.
    int floodStarts = 0;
    for (const TScanEvent &e : Events())
        floodStarts += e.Phase == Phase::Started && QString::fromStdString(e.Source.ToString()) != source;
    QVERIFY2(floodStarts <= 16 * TSensorSettings{}.OnePortReports(), qPrintable(QString::number(floodStarts)));
    qInfo("flood: %llu packets seen, %llu dropped by the kernel",
          static_cast<unsigned long long>(capture_->PacketsSeen()),
          static_cast<unsigned long long>(capture_->KernelDrops()));
}

void tst_CaptureScans::freshScanRightAfterAFloodWithin200Ms()
{
    if (!Have("hping3"))
        SKIP_OR_FAIL_ON_CI("hping3 is not installed");
    tripwires_.Set(6, true);
    const Fd port6(Bound(SOCK_STREAM, "0.0.0.0", 6));
    QCOMPARE(listen(port6.fd, 16), 0);
    QProcess flood;
    QVERIFY(StartFlood(flood, 3));
    QVERIFY(flood.waitForFinished(15000));
    const QString source = QStringLiteral("127.0.0.41");
    QVERIFY(Run(QStringLiteral("nmap"), Nmap({"-sS", "-T5"}, source, "127.0.0.1", "21-40")));
    QTRY_VERIFY_WITH_TIMEOUT(!From(source, Phase::Started).empty(), 5000);
    // Measured on the sensor's own clock: its first probe to its report.
    const TScanEvent started = From(source, Phase::Started)[0];
    QVERIFY2(started.ReportMs - started.FirstMs <= 200,
             qPrintable(QString::number(started.ReportMs - started.FirstMs)));
}

void tst_CaptureScans::slowScanReported()
{
    // nmap's paranoid-but-one timing: a probe every 15 s, far past the port
    // window; seven privileged ports add up in the slow tier after ~95 s.
    const QString source = QStringLiteral("127.0.0.51");
    QProcess scan;
    scan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    scan.setStandardOutputFile(QProcess::nullDevice());
    scan.start(QStringLiteral("nmap"), Nmap({"-sS", "-T1", "--max-retries", "0"}, source, "127.0.0.1", "21-27"));
    QVERIFY(scan.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!From(source, Phase::Started).empty(), 130000);
    scan.kill();
    scan.waitForFinished(5000);
    const TScanEvent started = From(source, Phase::Started)[0];
    QVERIFY(started.Slow);
    QCOMPARE(started.Kind, Kind::Syn);
    QCOMPARE(started.PortCount, 7u);
    QCOMPARE(QString::fromStdString(started.Summary()), QStringLiteral("slow SYN scan, 7 ports"));
    QCOMPARE(From(source, Phase::Started).size(), size_t(1));
}

void tst_CaptureScans::ordinaryTrafficStaysQuiet()
{
    tripwires_.Set(6, true);
    const Fd port6(Bound(SOCK_STREAM, "0.0.0.0", 6));
    QCOMPARE(listen(port6.fd, 16), 0);
    // 500 HTTP fetches from one client: requests, answers, closes.
    const Fd web(Bound(SOCK_STREAM, "127.0.0.1", 8080));
    QCOMPARE(listen(web.fd, 64), 0);
    const QByteArray answer = "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(2000, 'x');
    for (int i = 0; i < 500; ++i) {
        const Fd client(Bound(SOCK_STREAM, "127.0.0.61", 0));
        QVERIFY(Connect(client.fd, "127.0.0.1", 8080));
        const Fd server(accept(web.fd, nullptr, nullptr));
        QCOMPARE(send(client.fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), ssize_t(18));
        char buffer[4096];
        QVERIFY(recv(server.fd, buffer, sizeof buffer, 0) > 0);
        QCOMPARE(send(server.fd, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL),
                 ssize_t(answer.size()));
        shutdown(server.fd, SHUT_WR);
        ssize_t got = 0, total = 0;
        while ((got = recv(client.fd, buffer, sizeof buffer, 0)) > 0)
            total += got;
        QCOMPARE(total, ssize_t(answer.size()));
    }
    // 50 connections at once from one client to three ports, then closed.
    std::vector<std::unique_ptr<Fd>> servers, clients, accepted;
    for (uint16_t port : {8081, 8082, 8083}) {
        servers.push_back(std::make_unique<Fd>(Bound(SOCK_STREAM, "127.0.0.1", port)));
        QCOMPARE(listen(servers.back()->fd, 64), 0);
    }
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<Fd>(Bound(SOCK_STREAM, "127.0.0.62", 0)));
        QVERIFY(Connect(clients.back()->fd, "127.0.0.1", static_cast<uint16_t>(8081 + i % 3)));
        accepted.push_back(std::make_unique<Fd>(accept(servers[static_cast<size_t>(i % 3)]->fd, nullptr, nullptr)));
    }
    clients.clear();
    accepted.clear();
    // 200 name queries and their answers, each from a new client port; and
    // this machine's own look-ups, from its own address to a local resolver.
    const Fd dns(Bound(SOCK_DGRAM, "127.0.0.53", 53));
    QVERIFY(dns.fd >= 0);
    const sockaddr_in resolver = V4("127.0.0.53", 53);
    for (int i = 0; i < 250; ++i) {
        const Fd client(Bound(SOCK_DGRAM, i < 200 ? "127.0.0.63" : "127.0.0.1", 0));
        const char query[12] = {};
        QCOMPARE(
            sendto(client.fd, query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&resolver), sizeof resolver),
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
    // This machine's own connections to ten of its services, on an address
    // of loopback's range that no interface has.
    std::vector<std::unique_ptr<Fd>> services;
    for (uint16_t port = 20; port < 30; ++port) {
        services.push_back(std::make_unique<Fd>(Bound(SOCK_STREAM, "127.0.0.54", port)));
        QCOMPARE(listen(services.back()->fd, 4), 0);
        const Fd client(Bound(SOCK_STREAM, "127.0.0.1", 0));
        QVERIFY(Connect(client.fd, "127.0.0.54", port));
        const Fd server(accept(services.back()->fd, nullptr, nullptr));
    }
    // A datagram to port 6, which listens on TCP only.
    const Fd udp(Bound(SOCK_DGRAM, "127.0.0.64", 0));
    const sockaddr_in six = V4("127.0.0.1", 6);
    QCOMPARE(sendto(udp.fd, "x", 1, 0, reinterpret_cast<const sockaddr *>(&six), sizeof six), ssize_t(1));

    QVERIFY(Marker(QStringLiteral("127.0.0.69")));
    for (const TScanEvent &e : Events())
        QVERIFY2(QString::fromStdString(e.Source.ToString()) == QStringLiteral("127.0.0.69"), e.Summary().c_str());
}

QTEST_GUILESS_MAIN(tst_CaptureScans)
#include "tst_capturescans.moc"
