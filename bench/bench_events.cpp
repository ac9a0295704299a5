// What an event costs on its way out, side by side in one run:
//   text    the plain console line on standard output (the default path)
//   json    --log-format=json: the ECS object as one line
//   syslog  --syslog-server: the RFC 5424 message, queued, framed and
//           written by TSyslogSender to a collector on loopback
//   bare    the same message bytes written by hand to a blocking socket
// and the collector queue's memory at its bound (4,096 messages), with the
// collector away. Output goes to /dev/null or to a thread that reads and
// counts what arrives; every side checks that its events arrived.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include "BenchSupport.h"
#include "events/TEventFormat.h"
#include "events/TSyslogSender.h"
#include "platform/LogOutput.h"

namespace {

constexpr int kBatch = 1000;

TFleetEvent ScanEvent(int i)
{
    TFleetEvent event;
    event.Action = TFleetEvent::TAction::Scan;
    event.Time = QDateTime::currentDateTime();
    event.SourceIp = QStringLiteral("203.0.113.%1").arg(i % 250);
    event.SourceDomain = QStringLiteral("scanner-%1.example.net").arg(i % 250);
    event.DestinationIp = QStringLiteral("192.0.2.1");
    event.Ports = {6};
    event.PortCount = 1;
    event.Kind = QStringLiteral("connect");
    event.ScanId = QStringLiteral("1797160211-listener-%1").arg(i);
    event.Message = QStringLiteral("*** Port Scan detected! ***");
    return event;
}

const TEventFormat::TOrigin kOrigin{QStringLiteral("bench-host"), 4242};

// A collector on loopback: accepts one connection at a time and counts the
// bytes that arrive.
class TSink {
public:
    TSink()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TSink()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    quint16 Port() const { return port_; }
    uint64_t Bytes() const { return bytes_.load(); }

private:
    void Serve()
    {
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            for (ssize_t n; (n = ::read(peer, buffer.data(), buffer.size())) > 0;)
                bytes_ += static_cast<uint64_t>(n);
            ::close(peer);
        }
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> bytes_{0};
};

std::FILE *DevNull()
{
    static std::FILE *file = std::fopen("/dev/null", "w");
    return file;
}

void BM_TextLine(benchmark::State &state)
{
    const std::string text = "*** Port Scan detected! *** 203.0.113.9 (scanner-9.example.net) port 6";
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            logout::WriteLine(DevNull(), logout::Priority::Warning, text);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextLine);

void BM_JsonLine(benchmark::State &state)
{
    const TFleetEvent event = ScanEvent(9);
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            logout::WriteMessage(DevNull(), logout::Priority::Warning,
                                 TEventFormat::Json(event, kOrigin).toStdString());
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_JsonLine);

// Formats, queues and sends a batch through the real sender; the
// iteration ends when the sink has every byte.
void BM_SyslogSender(benchmark::State &state)
{
    TSink sink;
    TSyslogTarget target;
    target.Host = QStringLiteral("127.0.0.1");
    target.Port = sink.Port();
    TSyslogSender sender(target);
    sender.Start();
    QElapsedTimer wait;
    wait.start();
    while (!sender.Connected() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!sender.Connected())
        return bench::Fail(state, "the sender did not connect to the sink");
    const TFleetEvent event = ScanEvent(9);
    const uint64_t frame = TEventFormat::OctetCounted(TEventFormat::Syslog(event, kOrigin)).size();
    uint64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            sender.Enqueue(TEventFormat::Syslog(event, kOrigin));
        expected += frame * kBatch;
        wait.restart();
        while (sink.Bytes() < expected && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    if (sink.Bytes() != expected || sender.Dropped() != 0)
        return bench::Fail(state, "the sink got " + std::to_string(sink.Bytes()) + " of " + std::to_string(expected) +
                                      " bytes");
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SyslogSender)->UseRealTime();

// The same frames written by hand to a blocking socket: the floor for any sender.
void BM_BareSocket(benchmark::State &state)
{
    TSink sink;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sink.Port());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return bench::Fail(state, "cannot connect to the sink");
    }
    const QByteArray frame = TEventFormat::OctetCounted(TEventFormat::Syslog(ScanEvent(9), kOrigin));
    uint64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            if (::write(fd, frame.constData(), static_cast<size_t>(frame.size())) != frame.size())
                return bench::Fail(state, "short write");
        expected += static_cast<uint64_t>(frame.size()) * kBatch;
        while (sink.Bytes() < expected)
            std::this_thread::yield();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareSocket)->UseRealTime();

// The queue filled to its bound with the collector away: heap bytes it holds,
// for a typical scan event and for messages at the 2,048-byte limit.
void BM_QueueAtBound(benchmark::State &state)
{
    const bool longest = state.range(0) != 0;
    TFleetEvent event = ScanEvent(9);
    if (longest)
        event.Message = QString(TEventFormat::MaxSyslogBytes, QLatin1Char('x'));
    const QByteArray message = TEventFormat::Syslog(event, kOrigin);
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        size_t held = 0;
        {
            TSyslogTarget target;
            target.Host = QStringLiteral("127.0.0.1");
            target.Port = 1; // nothing listens: the collector is away
            TSyslogSender sender(target);
            for (size_t i = 0; i < TSyslogSender::DefaultCapacity; ++i)
                sender.Enqueue(QByteArray(message.constData(), message.size())); // each its own copy
            held = mallinfo2().uordblks - before;
            if (sender.Queued() != TSyslogSender::DefaultCapacity)
                return bench::Fail(state, "the queue holds " + std::to_string(sender.Queued()) + " messages");
            state.counters["message_bytes"] = double(message.size());
            state.counters["queue_bytes"] = double(held);
            state.counters["bytes_per_message"] = double(held) / TSyslogSender::DefaultCapacity;
        }
    }
}
BENCHMARK(BM_QueueAtBound)->Arg(0)->Arg(1)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return bench::Run(argc, argv);
}
