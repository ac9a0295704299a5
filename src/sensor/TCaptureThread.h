#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "sensor/TLocalAddresses.h"
#include "sensor/TScanCorrelator.h"
#include "sensor/TScanEvent.h"
#include "sensor/TSensorSettings.h"

struct pcap;
struct pcap_pkthdr;
class TPortSet;

// Captures on one libpcap device (all interfaces by default), never
// promiscuous, with a kernel filter that keeps ordinary established traffic
// out of user space; decodes and correlates on its own thread and hands each
// finished event to the sink, on that thread. It shares nothing with the
// program but the sink and the tripwire set.
class TCaptureThread {
public:
    using TSink = std::function<void(const TScanEvent &)>;

    // Packets that reach user space: SYN/FIN/RST, flag-less TCP and TCP
    // without data, any UDP, IP fragments and IPv6 packets whose transport
    // is behind extension headers.
    static const char *const Filter;
    // Bytes kept of each packet: the link, network and transport headers.
    static constexpr int SnapLength = 256;

    TCaptureThread(const TSensorSettings &settings, const TPortSet *tripwires, TSink sink);
    ~TCaptureThread();
    TCaptureThread(const TCaptureThread &) = delete;
    TCaptureThread &operator=(const TCaptureThread &) = delete;

    // Opens the device on the caller's thread; false with an error text (and
    // permissionDenied set when the process lacks CAP_NET_RAW).
    bool Open(const std::string &device, std::string &error, bool &permissionDenied);
    // Starts the thread on the opened device.
    void Start();
    // Stops and joins the thread and closes the device; safe to call twice.
    void Stop();

    // The work done for each captured frame: decode, keep what is ours,
    // correlate. Public so the benchmark measures exactly this path.
    void FeedFrame(int linkType, const uint8_t *data, size_t length, int64_t nowMs);

    uint64_t PacketsSeen() const { return seen_.load(std::memory_order_relaxed); }
    uint64_t PacketsCounted() const { return counted_.load(std::memory_order_relaxed); }
    // What the kernel dropped because this thread fell behind.
    uint64_t KernelDrops() const { return drops_.load(std::memory_order_relaxed); }
    // Scanning sources left to a per-second summary, unreported sources with
    // more than one port given up for room in the fast tier, and quiet
    // sources the full slow tier could not take (read about once a second).
    uint64_t ScansSuppressed() const { return suppressed_.load(std::memory_order_relaxed); }
    uint64_t SourcesEvicted() const { return evicted_.load(std::memory_order_relaxed); }
    uint64_t SlowSourcesDropped() const { return slowDropped_.load(std::memory_order_relaxed); }
    // Sources the fast tier holds now.
    uint64_t SourcesTracked() const { return tracked_.load(std::memory_order_relaxed); }
    // True once the device failed (it went away) and the thread has ended.
    bool Failed() const { return failed_.load(); }

private:
    void Run();
    void Handle(const pcap_pkthdr *header, const uint8_t *data);
    void UpdateStats();
    void PublishCounters();
    static int64_t NowMs();
    static void OnPacket(unsigned char *user, const pcap_pkthdr *header, const unsigned char *data);

    TSink sink_;
    TScanCorrelator correlator_;
    TLocalAddresses local_;
    pcap *pcap_ = nullptr;
    int linkType_ = 0;
    int64_t batchNowMs_ = 0; // one clock reading per pass of packets
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> seen_{0};
    std::atomic<uint64_t> counted_{0};
    std::atomic<uint64_t> drops_{0};
    std::atomic<uint64_t> suppressed_{0};
    std::atomic<uint64_t> evicted_{0};
    std::atomic<uint64_t> slowDropped_{0};
    std::atomic<uint64_t> tracked_{0};
    std::atomic<bool> failed_{false};
};
