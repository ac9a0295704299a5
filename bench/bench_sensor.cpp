// The packet sensor's work per captured packet against a bare libpcap loop
// that only counts the same packets, both reading one capture file in the
// same run (ratio = sensor / bare, goal at least 0.8). The file holds a SYN
// scan of every port, a spoofed-source flood and UDP traffic, as the cooked
// frames of the "any" device. Run by hand:
//   build/bench/bench_sensor --benchmark_counters_tabular=true
// As root inside a private network namespace, one more case runs the live
// sensor during a full 65,535-port nmap -sS -T5 on loopback and reports
// libpcap's drop count and how often the scan was reported:
//   tests/support/run-isolated.sh build/bench/bench_sensor --benchmark_filter=Live

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <pcap/pcap.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "sensor/TCaptureThread.h"
#include "sensor/TPacketSensor.h"
#include "sensor/TPortSet.h"

namespace {

void Put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// One cooked frame: IPv4 from source to 127.0.0.1, TCP (flags) or UDP.
std::vector<uint8_t> Frame(uint32_t source, uint16_t sport, uint16_t dport, uint8_t flags, bool udp)
{
    std::vector<uint8_t> f(16 + 20 + 20, 0);
    Put16(&f[0], 0);
    Put16(&f[2], 772);
    Put16(&f[14], 0x0800);
    uint8_t *ip = &f[16];
    ip[0] = 0x45;
    Put16(ip + 2, udp ? 28 : 40);
    ip[8] = 64;
    ip[9] = udp ? 17 : 6;
    ip[12] = static_cast<uint8_t>(source >> 24);
    ip[13] = static_cast<uint8_t>(source >> 16);
    ip[14] = static_cast<uint8_t>(source >> 8);
    ip[15] = static_cast<uint8_t>(source);
    ip[16] = 127;
    ip[19] = 1;
    uint8_t *l4 = ip + 20;
    Put16(l4, sport);
    Put16(l4 + 2, dport);
    if (udp) {
        Put16(l4 + 4, 8);
        f.resize(16 + 28);
    } else {
        l4[12] = 0x50;
        l4[13] = flags;
    }
    return f;
}

const std::string &CaptureFile()
{
    static QTemporaryDir dir;
    static std::string path;
    if (!path.empty())
        return path;
    path = dir.filePath(QStringLiteral("sensor.pcap")).toStdString();
    pcap_t *dead = pcap_open_dead(DLT_LINUX_SLL, 256);
    pcap_dumper_t *dump = pcap_dump_open(dead, path.c_str());
    std::mt19937 random(7);
    timeval ts{1700000000, 0};
    const auto write = [&](const std::vector<uint8_t> &frame) {
        ts.tv_usec += 3;
        if (ts.tv_usec >= 1000000) {
            ts.tv_usec -= 1000000;
            ++ts.tv_sec;
        }
        pcap_pkthdr header{ts, static_cast<bpf_u_int32>(frame.size()), static_cast<bpf_u_int32>(frame.size())};
        pcap_dump(reinterpret_cast<u_char *>(dump), &header, frame.data());
    };
    for (uint32_t port = 1; port <= 65535; ++port) {
        write(Frame(0x0A000005, 40000, static_cast<uint16_t>(port), 0x02, false));
        write(Frame(random(), static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), 0x02, false));
        if (port % 4 == 0)
            write(Frame(0xC0000201, 53, static_cast<uint16_t>(30000 + port % 20000), 0, true));
    }
    pcap_dump_close(dump);
    pcap_close(dead);
    return path;
}

template <class F> int64_t ReadAll(F &&perPacket)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *file = pcap_open_offline(CaptureFile().c_str(), error);
    if (!file)
        return -1;
    struct TContext {
        F *Work;
        int64_t Count = 0;
    } context{&perPacket};
    pcap_dispatch(
        file, -1,
        [](u_char *user, const pcap_pkthdr *header, const u_char *data) {
            auto *c = reinterpret_cast<TContext *>(user);
            (*c->Work)(header, data);
            ++c->Count;
        },
        reinterpret_cast<u_char *>(&context));
    pcap_close(file);
    return context.Count;
}

void BM_BarePcapCount(benchmark::State &state)
{
    int64_t packets = 0;
    for (auto _ : state) {
        int64_t counted = 0;
        packets += ReadAll([&](const pcap_pkthdr *, const u_char *) { ++counted; });
        benchmark::DoNotOptimize(counted);
    }
    state.SetItemsProcessed(packets);
}

void BM_SensorDecodeCorrelate(benchmark::State &state)
{
    int64_t packets = 0;
    uint64_t events = 0;
    TPortSet tripwires;
    tripwires.Set(6, true);
    for (auto _ : state) {
        TCaptureThread sensor(TSensorSettings{}, &tripwires, [&](const TScanEvent &) { ++events; });
        packets += ReadAll([&](const pcap_pkthdr *header, const u_char *data) {
            sensor.FeedFrame(DLT_LINUX_SLL, data, header->caplen,
                             int64_t{header->ts.tv_sec} * 1000 + header->ts.tv_usec / 1000);
        });
    }
    state.SetItemsProcessed(packets);
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

void BM_LiveFullScanDrops(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root in a private network namespace");
        return;
    }
    for (auto _ : state) {
        TPacketSensor sensor;
        int started = 0;
        uint32_t ports = 0;
        bool ended = false;
        sensor.OnScan = [&](const TScanEvent &e) {
            if (e.Phase == TScanEvent::TPhase::Started)
                ++started;
            if (e.Phase == TScanEvent::TPhase::Ended) {
                ended = true;
                ports = e.PortCount;
            }
        };
        if (!sensor.Start(TSensorSettings{})) {
            state.SkipWithError(sensor.ErrorText().c_str());
            return;
        }
        QProcess nmap;
        nmap.start(QStringLiteral("nmap"),
                   {"-n", "-Pn", "-sS", "-T5", "-p", "1-65535", "-S", "127.0.0.5", "-e", "lo", "127.0.0.1"});
        nmap.waitForFinished(300000);
        const QDeadlineTimer deadline(20000);
        while (!ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QDeadlineTimer statsDue(1200); // the drop count is read once a second
        while (!statsDue.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        state.counters["dropped"] = static_cast<double>(sensor.KernelDrops());
        state.counters["reported"] = started;
        state.counters["ports"] = ports;
        state.counters["seen"] = static_cast<double>(sensor.PacketsSeen());
    }
}

} // namespace

BENCHMARK(BM_BarePcapCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorDecodeCorrelate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveFullScanDrops)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
