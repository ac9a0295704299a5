// The packet sensor's work per captured packet against a bare loop doing the
// least a sensor must: both walk the frames of one capture file, read into
// memory before the timing (a live capture hands frames over from a shared
// ring, so reading the file is neither side's work), and take the same
// headers apart (cooked or Ethernet link header, IPv4 or IPv6, TCP or UDP),
// keeping what is addressed to us; the sensor then correlates, the bare loop
// counts packets per source in a hash table made before the timing, of fixed
// size and with a keyed hash, as anything that counts a peer's sources must
// be (a flood may neither grow it nor aim at one of its slots). ratio =
// sensor / bare items per second. The file holds a SYN scan of every port, a spoofed-source
// flood and UDP traffic, once as cooked frames of the "any" device and once as
// Ethernet frames. Each side checks that it did its work: the sensor reported
// the scan, the bare loop decoded every packet and saw every source. Run by hand:
//   build/bench/bench_sensor --benchmark_counters_tabular=true
// As root inside a private network namespace, one more case runs the capture
// thread during a full 65,535-port nmap -sS -T5 on loopback and reports
// libpcap's drop count and how often the scan was reported:
//   tests/support/run-isolated.sh build/bench/bench_sensor --benchmark_filter=Live
// Uses only the capture thread's public interface (no Qt).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <pcap/pcap.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "sensor/TCaptureThread.h"
#include "sensor/TPortSet.h"

extern char **environ;

namespace {

constexpr uint32_t kScanner = 0x0A000005;   // 10.0.0.5 scans every port (see BM_SensorDecodeCorrelate)
constexpr uint32_t kUdpSource = 0xC0000201; // 192.0.2.1 sends UDP
constexpr int kPorts = 65535;

void Put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// One frame of the link type (cooked or Ethernet): IPv4 from source to
// 127.0.0.1, TCP (flags) or UDP.
std::vector<uint8_t> Frame(int linkType, uint32_t source, uint16_t sport, uint16_t dport, uint8_t flags, bool udp)
{
    const size_t link = linkType == DLT_LINUX_SLL ? 16 : 14;
    std::vector<uint8_t> f(link + 20 + 20, 0);
    if (linkType == DLT_LINUX_SLL) {
        Put16(&f[0], 0);   // sent to us
        Put16(&f[2], 772); // ARPHRD_LOOPBACK
        Put16(&f[14], 0x0800);
    } else {
        Put16(&f[12], 0x0800);
    }
    uint8_t *ip = &f[link];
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
        f.resize(link + 28);
    } else {
        l4[12] = 0x50;
        l4[13] = flags;
    }
    return f;
}

// What a capture file holds, for the checks.
struct TCaptureFile {
    std::string Path;
    int64_t Packets = 0;
    size_t Sources = 0; // distinct source addresses
};

const TCaptureFile &CaptureFile(int linkType)
{
    static std::array<TCaptureFile, 2> files;
    TCaptureFile &file = files[linkType == DLT_LINUX_SLL ? 0 : 1];
    if (!file.Path.empty())
        return file;
    static const std::string dir = [] {
        char pattern[] = "/tmp/bench_sensor.XXXXXX";
        const char *made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    file.Path = dir + (linkType == DLT_LINUX_SLL ? "/cooked.pcap" : "/ethernet.pcap");
    pcap_t *dead = pcap_open_dead(linkType, 256);
    pcap_dumper_t *dump = pcap_dump_open(dead, file.Path.c_str());
    if (!dump)
        std::abort();
    std::mt19937 random(7);
    std::unordered_map<uint32_t, int> sources;
    timeval ts{1700000000, 0};
    const auto write = [&](const std::vector<uint8_t> &frame, uint32_t source) {
        ts.tv_usec += 3;
        if (ts.tv_usec >= 1000000) {
            ts.tv_usec -= 1000000;
            ++ts.tv_sec;
        }
        pcap_pkthdr header{ts, static_cast<bpf_u_int32>(frame.size()), static_cast<bpf_u_int32>(frame.size())};
        pcap_dump(reinterpret_cast<u_char *>(dump), &header, frame.data());
        ++file.Packets;
        ++sources[source];
    };
    for (uint32_t port = 1; port <= kPorts; ++port) {
        write(Frame(linkType, kScanner, 40000, static_cast<uint16_t>(port), 0x02, false), kScanner);
        const uint32_t spoofed = random();
        write(Frame(linkType, spoofed, static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), 0x02, false),
              spoofed);
        if (port % 4 == 0)
            write(Frame(linkType, kUdpSource, 53, static_cast<uint16_t>(30000 + port % 20000), 0, true), kUdpSource);
    }
    pcap_dump_close(dump);
    pcap_close(dead);
    file.Sources = sources.size();
    return file;
}

// The frames of a capture file, in memory.
struct TFrames {
    struct TFrame {
        size_t Offset = 0;
        uint32_t Length = 0;
        int64_t Ms = 0;
    };
    std::vector<uint8_t> Bytes;
    std::vector<TFrame> Frames;
};

const TFrames &FramesOf(int linkType)
{
    static std::array<std::optional<TFrames>, 2> loaded;
    std::optional<TFrames> &frames = loaded[linkType == DLT_LINUX_SLL ? 0 : 1];
    if (frames)
        return *frames;
    frames.emplace();
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *file = pcap_open_offline(CaptureFile(linkType).Path.c_str(), error);
    if (!file)
        return *frames;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    while (pcap_next_ex(file, &header, &data) == 1) {
        frames->Frames.push_back(
            {frames->Bytes.size(), header->caplen, int64_t{header->ts.tv_sec} * 1000 + header->ts.tv_usec / 1000});
        frames->Bytes.insert(frames->Bytes.end(), data, data + header->caplen);
    }
    pcap_close(file);
    return *frames;
}

// An IPv4 or IPv6 address, the key of the bare loop's table.
struct TAddressKey {
    uint64_t High = 0;
    uint64_t Low = 0;
    bool operator==(const TAddressKey &other) const { return High == other.High && Low == other.Low; }
};

// Packets per source: open addressing with a keyed hash in a table made
// once; when three quarters are taken, new sources are counted as refused.
class TSourceCounts {
public:
    static constexpr size_t Slots = size_t{1} << 17;

    explicit TSourceCounts(uint64_t seed) : seed_(seed), slots_(Slots) {}
    void Clear()
    {
        std::fill(slots_.begin(), slots_.end(), TSlot{});
        used_ = 0;
        refused_ = 0;
    }
    void Count(const TAddressKey &key)
    {
        uint64_t h = (key.High ^ seed_) * 0x9E3779B97F4A7C15ULL;
        h = (h ^ (h >> 29) ^ key.Low) * 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 32;
        for (size_t i = h & (Slots - 1);; i = (i + 1) & (Slots - 1)) {
            TSlot &slot = slots_[i];
            if (slot.Count != 0 && slot.Key == key) {
                ++slot.Count;
                return;
            }
            if (slot.Count == 0) {
                if (used_ >= Slots * 3 / 4) {
                    ++refused_;
                    return;
                }
                slot.Key = key;
                slot.Count = 1;
                ++used_;
                return;
            }
        }
    }
    size_t Sources() const { return used_; }
    size_t Refused() const { return refused_; }

private:
    struct TSlot {
        TAddressKey Key;
        uint32_t Count = 0;
    };
    uint64_t seed_;
    std::vector<TSlot> slots_;
    size_t used_ = 0;
    size_t refused_ = 0;
};

// The bare loop's work for one frame: the link header, the IP header (IPv4 or
// IPv6), the TCP or UDP ports (and TCP flags), then, when it is addressed to
// us (the loopback range here, as the file holds), one more packet counted
// for its source. False when the frame is not TCP or UDP over IP or not ours.
bool BareDecodeAndCount(int linkType, const uint8_t *data, size_t length, TSourceCounts &perSource, uint64_t &checksum)
{
    size_t offset;
    uint16_t etherType;
    if (linkType == DLT_LINUX_SLL) {
        if (length < 16)
            return false;
        etherType = Get16(data + 14);
        offset = 16;
    } else if (linkType == DLT_EN10MB) {
        if (length < 14)
            return false;
        etherType = Get16(data + 12);
        offset = 14;
        if (etherType == 0x8100 && length >= 18) { // one VLAN tag
            etherType = Get16(data + 16);
            offset = 18;
        }
    } else {
        return false;
    }
    TAddressKey source;
    uint8_t protocol;
    bool ours;
    const uint8_t *ip = data + offset;
    size_t left = length - offset;
    if (etherType == 0x0800) {
        if (left < 20 || ip[0] >> 4 != 4)
            return false;
        const size_t headerLength = size_t(ip[0] & 0x0f) * 4;
        if (headerLength < 20 || left < headerLength || (Get16(ip + 6) & 0x1fff) != 0)
            return false; // not the first fragment: no ports
        protocol = ip[9];
        uint32_t v4;
        std::memcpy(&v4, ip + 12, 4);
        source.Low = v4;
        ours = ip[16] == 127;
        offset += headerLength;
    } else if (etherType == 0x86DD) {
        if (left < 40 || ip[0] >> 4 != 6)
            return false;
        protocol = ip[6];
        std::memcpy(&source.High, ip + 8, 8);
        std::memcpy(&source.Low, ip + 16, 8);
        static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        ours = std::memcmp(ip + 24, loopback, 16) == 0;
        offset += 40;
    } else {
        return false;
    }
    const uint8_t *l4 = data + offset;
    left = length - offset;
    if (protocol == 6) {
        if (left < 20)
            return false;
        checksum += Get16(l4) ^ Get16(l4 + 2) ^ l4[13];
    } else if (protocol == 17) {
        if (left < 8)
            return false;
        checksum += Get16(l4) ^ Get16(l4 + 2);
    } else {
        return false;
    }
    if (!ours)
        return false;
    perSource.Count(source);
    return true;
}

void BM_BareDecodeCount(benchmark::State &state)
{
    const int linkType = static_cast<int>(state.range(0));
    const TCaptureFile &file = CaptureFile(linkType);
    const TFrames &frames = FramesOf(linkType);
    TSourceCounts perSource(std::random_device{}());
    int64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        perSource.Clear();
        int64_t decoded = 0;
        uint64_t checksum = 0;
        state.ResumeTiming();
        for (const TFrames::TFrame &frame : frames.Frames)
            decoded +=
                BareDecodeAndCount(linkType, &frames.Bytes[frame.Offset], frame.Length, perSource, checksum) ? 1 : 0;
        benchmark::DoNotOptimize(checksum);
        const int64_t read = static_cast<int64_t>(frames.Frames.size());
        if (read != file.Packets || decoded != file.Packets || perSource.Sources() != file.Sources) {
            bench::Fail(state, "the bare loop read " + std::to_string(read) + ", decoded " + std::to_string(decoded) +
                                   " of " + std::to_string(file.Packets) + " packets and saw " +
                                   std::to_string(perSource.Sources()) + " of " + std::to_string(file.Sources) +
                                   " sources");
            return;
        }
        packets += read;
    }
    state.SetItemsProcessed(packets);
}

void BM_SensorDecodeCorrelate(benchmark::State &state)
{
    const int linkType = static_cast<int>(state.range(0));
    const TCaptureFile &file = CaptureFile(linkType);
    const TFrames &frames = FramesOf(linkType);
    int64_t packets = 0;
    uint64_t events = 0;
    uint64_t started = 0;
    TPortSet tripwires;
    tripwires.Set(6, true);
    std::optional<TCaptureThread> sensor;
    for (auto _ : state) {
        state.PauseTiming();
        uint64_t scansOfTheScanner = 0;
        sensor.reset();
        sensor.emplace(TSensorSettings{}, &tripwires, [&](const TScanEvent &event) {
            ++events;
            if (event.Phase == TScanEvent::TPhase::Started) {
                ++started;
                scansOfTheScanner += event.Source.ToString() == "10.0.0.5" ? 1 : 0;
            }
        });
        state.ResumeTiming();
        for (const TFrames::TFrame &frame : frames.Frames)
            sensor->FeedFrame(linkType, &frames.Bytes[frame.Offset], frame.Length, frame.Ms);
        const int64_t read = static_cast<int64_t>(frames.Frames.size());
        if (read != file.Packets || int64_t(sensor->PacketsSeen()) != file.Packets || scansOfTheScanner == 0) {
            bench::Fail(state, "the sensor saw " + std::to_string(sensor->PacketsSeen()) + " of " +
                                   std::to_string(file.Packets) + " packets and reported the scan of every port " +
                                   std::to_string(scansOfTheScanner) + " times");
            return;
        }
        packets += read;
    }
    state.SetItemsProcessed(packets);
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["scans"] = static_cast<double>(started) / static_cast<double>(state.iterations());
}

// Runs a program found on PATH, its output discarded; its exit status, 127
// when it could not be started.
int RunQuietly(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return 127;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void BM_LiveFullScanDrops(benchmark::State &state)
{
    if (geteuid() != 0) {
        bench::Fail(state, "needs root in a private network namespace (tests/support/run-isolated.sh)");
        return;
    }
    for (auto _ : state) {
        std::atomic<int> started{0};
        std::atomic<bool> ended{false};
        std::atomic<uint32_t> ports{0};
        TPortSet tripwires;
        TCaptureThread capture(TSensorSettings{}, &tripwires, [&](const TScanEvent &e) {
            if (e.Phase == TScanEvent::TPhase::Started)
                ++started;
            if (e.Phase == TScanEvent::TPhase::Ended) {
                ports = e.PortCount;
                ended = true;
            }
        });
        std::string error;
        bool permissionDenied = false;
        if (!capture.Open("any", error, permissionDenied)) {
            bench::Fail(state, "cannot capture: " + error);
            return;
        }
        capture.Start();
        const int nmap = RunQuietly(
            {"nmap", "-n", "-Pn", "-sS", "-T5", "-p", "1-65535", "-S", "127.0.0.5", "-e", "lo", "127.0.0.1"});
        if (nmap != 0) {
            capture.Stop();
            bench::Fail(state,
                        nmap == 127 ? "nmap is not installed" : "nmap failed with status " + std::to_string(nmap));
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the drop count is read once a second
        capture.Stop();
        state.counters["dropped"] = static_cast<double>(capture.KernelDrops());
        state.counters["reported"] = started.load();
        state.counters["ports"] = ports.load();
        state.counters["seen"] = static_cast<double>(capture.PacketsSeen());
        if (started == 0 || capture.PacketsSeen() == 0) {
            bench::Fail(state,
                        "the scan was not reported (" + std::to_string(capture.PacketsSeen()) + " packets seen)");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_BareDecodeCount)->Arg(DLT_LINUX_SLL)->Arg(DLT_EN10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorDecodeCorrelate)->Arg(DLT_LINUX_SLL)->Arg(DLT_EN10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveFullScanDrops)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return bench::Run(argc, argv);
}
