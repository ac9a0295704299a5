// Scans per second handled by the whole main window (a connection flood
// against one monitor port, its connection limit raised) against the bare
// server component doing nothing but accept, in one run. Run by hand:
//   cmake -S . -B build -DHARBINET_BENCH=ON && cmake --build build --target bench_app
//   build/bench/bench_app --benchmark_counters_tabular=true
// The console lines the window writes to standard output are discarded while
// it is measured.

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "platform/ApplicationCore.h"
#include "ui/TApplication.h"
#include "net/TBasicServerSocket.h"
#include "net/TLineSocket.h"
#include "ui/TListBox.h"
#include "ui/TMemo.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/unit1.h"

namespace {

constexpr int kBatch = 500; // connections per iteration
constexpr int kWindow = 8;  // connections made but not yet accepted, at most

// Opens and closes count connections to 127.0.0.1:port as fast as the server
// takes them, never more than kWindow ahead: each side is measured at its own
// pace, not on a backlog piled up in advance (the kernel's listen queue of
// 4096 would take a whole batch at once).
void Flood(uint16_t port, int count, const std::atomic<int> &accepted)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        while (i - accepted.load() >= kWindow)
            std::this_thread::yield();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            std::abort();
        ::close(fd);
    }
}

// Standard output goes to /dev/null for the life of the object.
class TQuietStdout {
public:
    TQuietStdout()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    ~TQuietStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    TQuietStdout(const TQuietStdout &) = delete;
    TQuietStdout &operator=(const TQuietStdout &) = delete;

private:
    int saved_ = -1;
};

// Handles events until accepted reaches count and the server holds nothing;
// false when that takes longer than 60 s (scans lost).
bool Serve(const TBasicServerSocket &server, const std::atomic<int> &accepted, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (accepted.load() < count || server.Connections().Count() > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ApplicationCore::ProcessMessages();
        std::this_thread::yield();
    }
    return true;
}

void BM_MainWindowScans(benchmark::State &state)
{
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    TQuietStdout quiet;
    auto app = std::make_unique<TApplication>();
    app->SetExceptionBoxPresenter([](const QString &, const QString &) {});
    app->CreateForm(frmPS);
    app->CreateForm(frmPSTime);
    app->CreateForm(frmPSOptions);
    app->CreateForm(frmPSConsole);
    app->CreateForm(frmPSAbout);
    frmPS->OpenMonitorPorts({QStringLiteral("0")});
    auto *listener = frmPS->findChild<TBasicServerSocket *>(QStringLiteral("monport0"));
    if (!listener || listener->Socket()->State != TSocketState::Listening) {
        bench::Fail(state, "the monitor port did not open");
        return;
    }
    listener->MaxConnections = INT_MAX; // measure scans, not refusals
    std::atomic<int> scans{0};
    listener->OnAccept = [&scans](QObject *sender, TSocketBase *connection) {
        ++scans;
        frmPS->dummySockAccept(sender, connection);
    };
    const auto port = static_cast<uint16_t>(listener->PortNumber);
    const qsizetype consoleBefore = frmPSConsole->Memo1->LineCount();
    int total = 0;
    for (auto _ : state) {
        scans = 0;
        std::thread flood(Flood, port, kBatch, std::cref(scans));
        const bool served = Serve(*listener, scans, kBatch);
        flood.join();
        if (!served) {
            bench::Fail(state, "scans were lost: the window stopped accepting");
            break;
        }
        total += kBatch;
    }
    // Every scan reported: one console line each.
    const qsizetype reported = frmPSConsole->Memo1->LineCount() - consoleBefore;
    state.counters["reported"] = total > 0 ? static_cast<double>(reported) / total : 0.0;
    state.SetItemsProcessed(total);
    app.reset();
    if (total > 0 && reported != total)
        bench::Fail(state, std::to_string(reported) + " console lines for " + std::to_string(total) + " scans");
}

void BM_BareServerScans(benchmark::State &state)
{
    TBasicServerSocket server;
    server.MaxConnections = INT_MAX;
    server.QueueLength = 20; // as the monitor ports
    std::atomic<int> accepted{0};
    server.OnAccept = [&accepted](QObject *, TSocketBase *) { ++accepted; };
    server.SetPort("0");
    server.Listen<TLineSocket>();
    const auto port = static_cast<uint16_t>(server.PortNumber);
    int total = 0;
    for (auto _ : state) {
        accepted = 0;
        std::thread flood(Flood, port, kBatch, std::cref(accepted));
        const bool served = Serve(server, accepted, kBatch);
        flood.join();
        if (!served) {
            bench::Fail(state, "connections were lost");
            break;
        }
        total += kBatch;
    }
    state.SetItemsProcessed(total);
}

BENCHMARK(BM_MainWindowScans)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BareServerScans)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    QApplication qt(argc, argv);
    return bench::Run(argc, argv);
}
