#include "sensor/TCaptureThread.h"

#include <chrono>
#include <random>

#include <poll.h>
#include <pcap/pcap.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "sensor/TPacketDecoder.h"

namespace {

uint64_t RandomSeed()
{
    std::random_device device;
    return static_cast<uint64_t>(device()) << 32 ^ device();
}

int64_t WallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// How often the interface list and the drop count are read again.
constexpr int64_t kRefreshMs = 1000;
// Longest sleep when nothing arrives: closing lines and summaries are due on time.
constexpr int kPollMs = 100;
// Packets handled per pass before the stop flag and the timers are looked at.
constexpr int kBatch = 512;

} // namespace

// Fragments come first: a load past the end of a packet (the flags of a TCP
// header cut short by fragmentation) rejects the packet at once, so the
// clauses that read inside the TCP header must come after the one that keeps
// every fragment. Of TCP, what carries no data passes (every SYN, FIN and RST,
// and bare ACKs: a handshake's last one, ACK and window probes); segments
// with data, the bulk of established traffic, stay in the kernel. IPv6 with
// extension headers passes whole, however long its chain.
const char *const TCaptureThread::Filter = "(ip and ip[6:2] & 0x3fff != 0)"
                                           " or (ip and udp)"
                                           " or (ip and tcp and (tcp[13] & 0x07 != 0 or tcp[13] & 0x10 == 0"
                                           " or ip[2:2] - ((ip[0] & 0x0f) << 2) - ((tcp[12] & 0xf0) >> 2) == 0))"
                                           " or (ip6 and ip6[6] == 17)"
                                           " or (ip6 and ip6[6] != 6 and ip6[6] != 17 and ip6[6] != 58)"
                                           " or (ip6 and ip6[6] == 6 and (ip6[53] & 0x07 != 0 or ip6[53] & 0x10 == 0"
                                           " or ip6[4:2] - ((ip6[52] & 0xf0) >> 2) == 0))";

namespace {

// The settings with this machine's own ephemeral port range.
TSensorSettings WithLocalPorts(TSensorSettings settings)
{
    TLocalAddresses::EphemeralPorts(settings.EphemeralFirst, settings.EphemeralLast);
    return settings;
}

} // namespace

TCaptureThread::TCaptureThread(const TSensorSettings &settings, const TPortSet *tripwires, TSink sink)
    : sink_(std::move(sink)), correlator_(
                                  WithLocalPorts(settings), RandomSeed(),
                                  [this](const TScanEvent &event) {
                                      // The correlator's clock is monotonic; the program shows wall-clock times.
                                      TScanEvent shown = event;
                                      const int64_t offset = WallMs() - NowMs();
                                      shown.FirstMs += offset;
                                      shown.LastMs += offset;
                                      shown.ReportMs += offset;
                                      if (sink_)
                                          sink_(shown);
                                  },
                                  tripwires)
{
}

TCaptureThread::~TCaptureThread()
{
    Stop();
}

int64_t TCaptureThread::NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool TCaptureThread::Open(const std::string &device, std::string &error, bool &permissionDenied)
{
    permissionDenied = false;
    char text[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = pcap_create(device.c_str(), text);
    if (!handle) {
        error = text;
        return false;
    }
    pcap_set_snaplen(handle, SnapLength);
    pcap_set_promisc(handle, 0);
    pcap_set_immediate_mode(handle, 1);
    pcap_set_buffer_size(handle, 8 * 1024 * 1024);
    const int status = pcap_activate(handle);
    if (status < 0) {
        permissionDenied = status == PCAP_ERROR_PERM_DENIED;
        error = pcap_geterr(handle);
        if (error.empty())
            error = pcap_statustostr(status);
        pcap_close(handle);
        return false;
    }
    linkType_ = pcap_datalink(handle);
    if (!TPacketDecoder::Supports(linkType_)) {
        error = std::string("unsupported link type ") + std::to_string(linkType_) + " on " + device;
        pcap_close(handle);
        return false;
    }
    bpf_program program{};
    if (pcap_compile(handle, &program, Filter, 1, PCAP_NETMASK_UNKNOWN) != 0 || pcap_setfilter(handle, &program) != 0) {
        error = pcap_geterr(handle);
        pcap_freecode(&program);
        pcap_close(handle);
        return false;
    }
    pcap_freecode(&program);
    if (pcap_setnonblock(handle, 1, text) != 0 || pcap_get_selectable_fd(handle) < 0) {
        error = text[0] ? text : "the capture cannot be polled";
        pcap_close(handle);
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        error = "no event descriptor for the capture thread";
        pcap_close(handle);
        return false;
    }
    pcap_ = handle;
    local_.Refresh();
    return true;
}

void TCaptureThread::Start()
{
    if (pcap_ && !thread_.joinable())
        thread_ = std::thread([this] { Run(); });
}

void TCaptureThread::Stop()
{
    stop_.store(true);
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (pcap_) {
        pcap_close(pcap_);
        pcap_ = nullptr;
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
}

void TCaptureThread::Run()
{
    pollfd fds[2] = {{pcap_get_selectable_fd(pcap_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int64_t lastRefresh = NowMs();
    while (!stop_.load()) {
        const int ready = poll(fds, 2, kPollMs);
        if (stop_.load())
            break;
        if (ready > 0 && (fds[0].revents & POLLNVAL))
            break;
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR))) {
            // One bounded pass per wake-up, so the stop flag and the timers
            // are looked at even under a flood. A full ring raises POLLERR
            // too; only libpcap's own error ends the capture.
            int handled = 0;
            for (int pass = 0; pass < 8; ++pass) {
                batchNowMs_ = NowMs();
                handled =
                    pcap_dispatch(pcap_, kBatch, &TCaptureThread::OnPacket, reinterpret_cast<unsigned char *>(this));
                if (handled < kBatch)
                    break;
            }
            if (handled == PCAP_ERROR) {
                failed_.store(true);
                TScanEvent stopped;
                stopped.Phase = TScanEvent::TPhase::Stopped;
                if (sink_)
                    sink_(stopped);
                break;
            }
        }
        const int64_t now = NowMs();
        correlator_.Tick(now);
        if (now - lastRefresh >= kRefreshMs) {
            lastRefresh = now;
            local_.Refresh();
            UpdateStats();
        }
    }
    UpdateStats();
}

void TCaptureThread::UpdateStats()
{
    pcap_stat stats{};
    if (pcap_stats(pcap_, &stats) == 0)
        drops_.store(stats.ps_drop, std::memory_order_relaxed);
    PublishCounters();
}

void TCaptureThread::PublishCounters()
{
    const TScanCorrelator::TCounters &c = correlator_.Counters();
    suppressed_.store(c.Suppressed, std::memory_order_relaxed);
    evicted_.store(c.Evicted, std::memory_order_relaxed);
    slowDropped_.store(c.SlowDropped, std::memory_order_relaxed);
    tracked_.store(static_cast<uint64_t>(correlator_.TrackedSources()), std::memory_order_relaxed);
}

void TCaptureThread::OnPacket(unsigned char *user, const pcap_pkthdr *header, const unsigned char *data)
{
    reinterpret_cast<TCaptureThread *>(user)->Handle(header, data);
}

void TCaptureThread::Handle(const pcap_pkthdr *header, const uint8_t *data)
{
    FeedFrame(linkType_, data, header->caplen, batchNowMs_);
}

void TCaptureThread::FeedFrame(int linkType, const uint8_t *data, size_t length, int64_t nowMs)
{
    // This thread alone writes the counters: a plain store, no locked add.
    seen_.store(seen_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    TDecodedPacket packet = TPacketDecoder::Decode(linkType, data, length);
    using D = TDecodedPacket::TDirection;
    if (packet.Direction == D::Incoming || packet.Direction == D::Unknown) {
        // Only what is addressed to one of our own addresses counts.
        if (!local_.Contains(packet.Destination))
            return;
        packet.Direction = D::Incoming;
        // libpcap shows a loopback packet once, as received; when one of our
        // own addresses sent it, it is also something we sent, whose answers
        // must not count as probes.
        if (local_.Contains(packet.Source)) {
            // From an address an interface has (not merely from loopback's
            // range, where spoofers send from) to any of ours, 127.0.0.53
            // and the like included: the machine talking to itself.
            packet.Local = local_.IsAssigned(packet.Source);
            TDecodedPacket sent = packet;
            sent.Direction = D::Outgoing;
            correlator_.Feed(sent, nowMs);
        }
    }
    counted_.store(counted_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    correlator_.Feed(packet, nowMs);
}
