// Connections per second and accept latency of the listening server against a
// bare epoll loop doing the same work per connection, on loopback. Run by hand:
//   build/bench/bench_server --benchmark_counters_tabular=true

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "platform/ApplicationCore.h"
#include "net/TBasicServerSocket.h"
#include "net/TLineSocket.h"
#include "platform/wsock/Winsock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000; // connections per iteration
constexpr int kBacklog = 128;
// The kernel queue the program's listener really gets: the socket layer
// raises every listen backlog to at least 4096 (platform/wsock/Winsock.cpp),
// so the bare server listens with the same, or it would measure the kernel's
// SYN retry timers instead of its own work.
constexpr int kKernelBacklog = 4096;
// A batch not served in this time has lost connections: the benchmark fails.
constexpr auto kServeLimit = std::chrono::seconds(60);

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Opens and closes count connections as fast as it can.
void Flood(uint16_t port, int count)
{
    const sockaddr_in a = Loopback(port);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            std::abort();
        ::close(fd);
    }
}

// One connection at a time: the time from the client's connect() call to the
// server's accept handler running, in microseconds. (From connect()'s return
// it could be negative: the handler may run before the client is scheduled.)
struct LatencyProbe {
    std::atomic<int> Accepted{0};
    std::atomic<int64_t> AcceptedAt{0}; // ns since the clock's epoch
    std::vector<double> Samples;

    void OnAccept()
    {
        AcceptedAt = Clock::now().time_since_epoch().count();
        ++Accepted;
    }
    void Run(uint16_t port, int count)
    {
        const sockaddr_in a = Loopback(port);
        const auto deadline = Clock::now() + kServeLimit;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int64_t connected = Clock::now().time_since_epoch().count();
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
                std::abort();
            while (Accepted.load() <= i) {
                if (Clock::now() > deadline) { // the server lost it: Serve fails the benchmark
                    ::close(fd);
                    return;
                }
                std::this_thread::yield();
            }
            Samples.push_back(double(AcceptedAt.load() - connected) / 1000.0);
            ::close(fd);
        }
    }
    void Report(benchmark::State &state)
    {
        std::sort(Samples.begin(), Samples.end());
        if (Samples.empty())
            return;
        state.counters["p50_us"] = Samples[Samples.size() / 2];
        state.counters["p99_us"] = Samples[std::min(Samples.size() - 1, Samples.size() * 99 / 100)];
    }
};

enum class Lookup { None, Cached, Uncached };

// The program's path: a TBasicServerSocket accepting line sockets.
class ProgramServer {
public:
    explicit ProgramServer(Lookup lookup)
    {
        Server.MaxConnections = 1 << 30; // measure accepting, not refusing
        Server.QueueLength = kBacklog;
        Server.OnAccept = [this, lookup](QObject *, TSocketBase *s) {
            if (lookup == Lookup::Uncached)
                wsock::ClearLookupCacheForTesting();
            if (lookup != Lookup::None && s->RemoteHost().empty())
                ++Unnamed;
            if (Probe)
                Probe->OnAccept();
            ++Accepted;
        };
        Server.SetAddress("127.0.0.1");
        Server.SetPort("0");
        Server.Listen<TLineSocket>();
    }
    uint16_t Port() const { return Server.PortNumber; }
    // Handles events until count connections were accepted and all of them
    // closed again; false when that takes longer than kServeLimit. A timer
    // wakes the blocking wait now and then to look at the clock.
    bool Serve(int count)
    {
        QTimer wake;
        wake.start(100);
        const auto deadline = Clock::now() + kServeLimit;
        while (Accepted < count || Server.Connections().Count() > 0) {
            if (Clock::now() > deadline)
                return false;
            ApplicationCore::HandleMessage();
        }
        return true;
    }

    TBasicServerSocket Server;
    int Accepted = 0;
    int Unnamed = 0;
    LatencyProbe *Probe = nullptr;
};

// The bare path: epoll, accept, read the peer address, watch for data and close.
class BareServer {
public:
    BareServer()
    {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        socklen_t length = sizeof a;
        if (::bind(Listener, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(Listener, kKernelBacklog) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            std::abort();
        PortNumber = ntohs(a.sin_port);
        Epoll = ::epoll_create1(EPOLL_CLOEXEC);
        Watch(Listener, EPOLLIN);
    }
    ~BareServer()
    {
        ::close(Epoll);
        ::close(Listener);
    }
    uint16_t Port() const { return PortNumber; }
    // As ProgramServer::Serve.
    bool Serve(int count)
    {
        epoll_event events[64];
        const auto deadline = Clock::now() + kServeLimit;
        while (Accepted < count || Open > 0) {
            if (Clock::now() > deadline)
                return false;
            const int n = ::epoll_wait(Epoll, events, 64, 100);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == Listener)
                    AcceptAll();
                else
                    Readable(events[i].data.fd);
            }
        }
        return true;
    }

    int Accepted = 0;
    LatencyProbe *Probe = nullptr;

private:
    void Watch(int fd, uint32_t what)
    {
        epoll_event e{};
        e.events = what;
        e.data.fd = fd;
        ::epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &e);
    }
    void AcceptAll()
    {
        for (;;) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd =
                ::accept4(Listener, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            char text[INET_ADDRSTRLEN];
            benchmark::DoNotOptimize(::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text));
            Watch(fd, EPOLLIN | EPOLLRDHUP);
            ++Open;
            if (Probe)
                Probe->OnAccept();
            ++Accepted;
        }
    }
    void Readable(int fd)
    {
        char buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            return;
        ::epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        --Open;
    }

    int Listener = -1;
    int Epoll = -1;
    int Open = 0;
    uint16_t PortNumber = 0;
};

template <class Server> void Throughput(benchmark::State &state, Server &server)
{
    for (auto _ : state) {
        server.Accepted = 0;
        std::thread client(Flood, server.Port(), kBatch);
        const bool served = server.Serve(kBatch);
        client.join();
        if (!served) {
            bench::Fail(state, "connections were lost: " + std::to_string(server.Accepted) + " of " +
                                   std::to_string(kBatch) + " accepted");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Server> void Latency(benchmark::State &state, Server &server)
{
    LatencyProbe probe;
    server.Probe = &probe;
    for (auto _ : state) {
        server.Accepted = 0;
        probe.Accepted = 0;
        std::thread client([&] { probe.Run(server.Port(), kBatch); });
        const bool served = server.Serve(kBatch);
        client.join();
        if (!served) {
            bench::Fail(state, "connections were lost");
            return;
        }
    }
    probe.Report(state);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Program_Connections(benchmark::State &state)
{
    ProgramServer server(Lookup::None);
    Throughput(state, server);
}

void BM_Bare_Connections(benchmark::State &state)
{
    BareServer server;
    Throughput(state, server);
}

void BM_Program_AcceptLatency(benchmark::State &state)
{
    ProgramServer server(Lookup::None);
    Latency(state, server);
}

void BM_Bare_AcceptLatency(benchmark::State &state)
{
    BareServer server;
    Latency(state, server);
}

void BM_Program_Connections_RemoteHostCached(benchmark::State &state)
{
    ProgramServer server(Lookup::Cached);
    Throughput(state, server);
    state.counters["unnamed"] = server.Unnamed;
}

void BM_Program_Connections_RemoteHostUncached(benchmark::State &state)
{
    ProgramServer server(Lookup::Uncached);
    Throughput(state, server);
    state.counters["unnamed"] = server.Unnamed;
}

} // namespace

BENCHMARK(BM_Program_Connections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Bare_Connections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Program_AcceptLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Bare_AcceptLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Program_Connections_RemoteHostCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Program_Connections_RemoteHostUncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return bench::Run(argc, argv);
}
