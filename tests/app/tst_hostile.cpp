// Hostile peers must not blind the detector: while each attack goes on, a
// scan of port 6 from another address is still reported within 2 s.
// Runs in private namespaces: port 6 is free, 127.0.0.2 has a local name and
// every other reverse name goes to a name server that never answers.

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include "app/Unit4.h"
#include "ui/TMemo.h"
#include "ui/TStatusBar.h"
#include "tst_mainwindow_fixture.h"
#include "support/SkipOrFail.h"

namespace {

constexpr qint64 kReportBoundMs = 2000;
const char *const kScanner = "127.0.0.2";

enum class Attack { StreamLineEnds, StreamBytes, SlowReverseName, DescriptorExhaustion };

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A socket bound to `from`; connected to 127.0.0.1:6 by ConnectTo6.
int SocketFrom(const char *from, bool nonBlocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Non-blocking sockets return at once, the connection under way.
bool ConnectTo6(int fd)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(6);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0 || errno == EINPROGRESS;
}

// A peer that keeps sending to port 6 until stopped.
class TStreamer {
public:
    ~TStreamer() { Stop(); }
    bool Start(const char *from, std::string chunk)
    {
        fd_ = SocketFrom(from, false);
        if (fd_ < 0 || !ConnectTo6(fd_))
            return false;
        const timeval limit{0, 100000}; // so that a stop is noticed
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        thread_ = std::thread([this, chunk = std::move(chunk)] {
            while (!stop_) {
                const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n > 0)
                    sent_ += n;
                else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    failed_ = true;
            }
        });
        return true;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int64_t Sent() const { return sent_; }
    bool Failed() const { return failed_; }

private:
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> sent_{0};
};

// Holds every descriptor number the process may still use, so accept fails.
class TDescriptorExhaustion {
public:
    bool Start()
    {
        started_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        if (!started_)
            return false;
        int highest = 0;
        if (DIR *dir = ::opendir("/proc/self/fd")) {
            while (const dirent *entry = ::readdir(dir))
                highest = std::max(highest, std::atoi(entry->d_name));
            ::closedir(dir);
        }
        rlimit low = saved_;
        low.rlim_cur = rlim_t(highest) + 1;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
            return false;
        for (;;) { // the holes below the limit, too
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno == EMFILE;
            fillers_.push_back(fd);
        }
    }
    void Stop()
    {
        for (const int fd : fillers_)
            ::close(fd);
        fillers_.clear();
        if (started_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        started_ = false;
    }
    ~TDescriptorExhaustion() { Stop(); }

private:
    bool started_ = false;
    rlimit saved_{};
    std::vector<int> fillers_;
};

} // namespace

class tst_Hostile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup() { fx.TearDown(); }

    void scanReportedWhileAttacked_data();
    void scanReportedWhileAttacked();

private:
    // When each address was first shown in the IP field, in ms since the test began.
    qint64 ShownAt(const QString &address) const
    {
        for (const auto &[text, at] : shown_)
            if (text == address)
                return at;
        return -1;
    }

    TMainWindowFixture fx;
    QElapsedTimer clock_;
    std::vector<std::pair<QString, qint64>> shown_;
};

void tst_Hostile::initTestCase()
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly) || !hosts.readAll().contains("scanner-two.example"))
        SKIP_OR_FAIL_ON_CI("needs the private namespaces of tst_hostile_hosts (run through ctest)");
}

void tst_Hostile::init()
{
    fx.SetUp();
    shown_.clear();
    clock_.start();
    QObject::connect(frmPS->Edit1, &QLineEdit::textChanged, frmPS->Edit1,
                     [this](const QString &text) { shown_.emplace_back(text, clock_.elapsed()); });
}

void tst_Hostile::scanReportedWhileAttacked_data()
{
    QTest::addColumn<Attack>("attack");
    QTest::newRow("a peer streams line ends") << Attack::StreamLineEnds;
    QTest::newRow("a peer streams bytes without line ends") << Attack::StreamBytes;
    // Before the slow names: their look-ups, left waiting on a name server
    // that never answers, free their sockets later, which would hand the
    // exhausted process a descriptor in the middle of its window.
    QTest::newRow("out of descriptors") << Attack::DescriptorExhaustion;
    QTest::newRow("slow reverse names, new addresses all along") << Attack::SlowReverseName;
}

void tst_Hostile::scanReportedWhileAttacked()
{
    QFETCH(Attack, attack);
    TStreamer streamer;
    std::vector<int> slowScanners;
    QTimer slowScans;
    TDescriptorExhaustion exhaustion;
    std::vector<int> waiting; // connections queued while accepting is impossible

    switch (attack) {
    case Attack::StreamLineEnds:
    case Attack::StreamBytes: {
        const std::string chunk = attack == Attack::StreamLineEnds ? std::string("\r\n") : std::string(4096, 'x');
        QVERIFY(streamer.Start("127.0.0.9", chunk));
        // Under way: the streamer's own scan is reported and its data keeps flowing.
        QTRY_VERIFY_WITH_TIMEOUT(ShownAt(QStringLiteral("127.0.0.9")) >= 0, 5000);
        const int64_t sent = streamer.Sent();
        QTRY_VERIFY(streamer.Sent() > sent + 65536);
        break;
    }
    case Attack::SlowReverseName: {
        // Connections of this thread never block: the detector runs here too.
        const qint64 connected = clock_.elapsed();
        slowScanners.push_back(SocketFrom("127.0.0.9", true));
        QVERIFY(ConnectTo6(slowScanners.back()));
        // Every 100 ms a scan from an address the name server never names.
        QObject::connect(&slowScans, &QTimer::timeout, &slowScans, [&] {
            const QByteArray from = QByteArrayLiteral("127.0.0.") + QByteArray::number(10 + int(slowScanners.size()));
            slowScanners.push_back(SocketFrom(from.constData(), true));
            ConnectTo6(slowScanners.back());
        });
        slowScans.start(100);
        QTest::qWait(300);
        // The first name is given up on, not waited for.
        QTRY_VERIFY_WITH_TIMEOUT(ShownAt(QStringLiteral("127.0.0.9")) >= 0, kReportBoundMs + 1000);
        QVERIFY2(ShownAt(QStringLiteral("127.0.0.9")) - connected >= 1000,
                 "the name server answered: this row would test nothing");
        QCOMPARE(frmPS->Edit2->Text(), QString()); // no name
        break;
    }
    case Attack::DescriptorExhaustion: {
        const QString line = QStringLiteral("Out of descriptors: port 6 cannot accept connections until some are free");
        // Made first: connecting needs no new descriptor, accepting does.
        const int scanner = SocketFrom(kScanner, true);
        QVERIFY(scanner >= 0);
        waiting.push_back(scanner);
        // The sanitizer build checks an object's type through a pipe the first
        // time it meets that type; with every descriptor held the pipe fails
        // and a sound object is reported. The console's layout in a burst (its
        // posted event and its frame timer) meets its types here first.
        for (int i = 0; i < 2; ++i) { // the second within the first's frame
            AddConsoleLine("Descriptors go next");
            QTRY_VERIFY(!frmPSConsole->Memo1->LayoutPending());
        }
        QVERIFY(exhaustion.Start());
        const double cpuBefore = CpuSeconds();
        QVERIFY(ConnectTo6(scanner));
        QTRY_COMPARE(fx.CountConsole(line), 1);
        QCOMPARE(frmPS->stat->SimpleText(), QStringLiteral("Out of descriptors"));
        // Five seconds of a pending connection that cannot be accepted: no spin.
        QTest::qWait(5000); // the observation window, the event loop running all along
        const double cpu = CpuSeconds() - cpuBefore;
        QVERIFY2(cpu < 0.5, qPrintable(QStringLiteral("CPU %1 s over 5 s").arg(cpu)));
        QCOMPARE(fx.CountConsole(line), 1); // reported once
        QCOMPARE(ShownAt(QString::fromLatin1(kScanner)), qint64(-1));
        // Descriptors free again: accepting resumes by itself and the scan is reported.
        const qint64 freed = clock_.elapsed();
        exhaustion.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(ShownAt(QString::fromLatin1(kScanner)) >= 0, kReportBoundMs + 1000);
        QVERIFY(ShownAt(QString::fromLatin1(kScanner)) - freed <= kReportBoundMs);
        QCOMPARE(fx.CountConsole(QStringLiteral("Port 6 accepts connections again")), 1);
        for (const int fd : waiting)
            ::close(fd);
        return;
    }
    }

    // The attack goes on while another address scans port 6.
    const qint64 connected = clock_.elapsed();
    const int scanner = SocketFrom(kScanner, true);
    QVERIFY(scanner >= 0 && ConnectTo6(scanner));
    QTRY_VERIFY_WITH_TIMEOUT(ShownAt(QString::fromLatin1(kScanner)) >= 0, kReportBoundMs + 3000);
    ::close(scanner);
    const qint64 delay = ShownAt(QString::fromLatin1(kScanner)) - connected;
    QVERIFY2(delay <= kReportBoundMs, qPrintable(QStringLiteral("reported after %1 ms").arg(delay)));
    switch (attack) {
    case Attack::StreamLineEnds:
    case Attack::StreamBytes: {
        const int64_t sent = streamer.Sent();
        QTRY_VERIFY(streamer.Sent() > sent + 65536); // still streaming, still read
        QVERIFY(!streamer.Failed());
        break;
    }
    case Attack::SlowReverseName: {
        // Still attacking, and still handled: a new address whose name never
        // comes is shown after the scanner's report.
        const qint64 reported = ShownAt(QString::fromLatin1(kScanner));
        const auto newAddressShownAfter = [&](qint64 at) {
            for (const auto &[text, when] : shown_)
                if (when > at && text.startsWith(QStringLiteral("127.0.0.")) && text.mid(8).toInt() >= 10)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(newAddressShownAfter(reported), kReportBoundMs + 1000);
        break;
    }
    case Attack::DescriptorExhaustion:
        break;
    }
    streamer.Stop();
    slowScans.stop();
    for (const int fd : slowScanners)
        ::close(fd);
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
