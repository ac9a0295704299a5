#include "sensor/TScanCorrelator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sensor/TPortSet.h"

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
using F = TPacketDecoder;

} // namespace

TScanCorrelator::TScanCorrelator(const TSensorSettings &settings, uint64_t seed, TSink sink, const TPortSet *tripwires)
    : settings_(settings), seed_(seed), sink_(std::move(sink)), tripwires_(tripwires), replies_(seed ^ 0x5A5A5A5A),
      records_(MaxSources), maps_(PortMaps)
{
    settings_.Clamp();
    for (auto &map : maps_)
        map.fill(0);
    freeMaps_.reserve(PortMaps);
    for (int i = PortMaps - 1; i >= 0; --i)
        freeMaps_.push_back(i);
}

TScanCorrelator::~TScanCorrelator() = default;

int TScanCorrelator::TrackedSources() const
{
    return static_cast<int>(std::count_if(records_.begin(), records_.end(), [](const TRecord &r) { return r.Used; }));
}

uint16_t TScanCorrelator::ClassOfTcp(uint8_t flags)
{
    const uint8_t core = flags & (F::FIN | F::SYN | F::RST | F::PSH | F::ACK | F::URG);
    if (core & F::SYN)
        return (core & (F::FIN | F::RST)) ? cOdd : cSyn;
    if (core == 0)
        return cNull;
    if (core == F::FIN)
        return cFin;
    if (core == (F::FIN | F::PSH | F::URG))
        return cXmas;
    return cOdd;
}

void TScanCorrelator::Feed(const TDecodedPacket &packet, int64_t nowMs)
{
    using S = TDecodedPacket::TStatus;
    using D = TDecodedPacket::TDirection;
    RollSecond(nowMs);
    if (packet.Status != S::Ok && packet.Status != S::HiddenHeader)
        return;
    if (packet.Direction == D::NotForUs)
        return;
    if (packet.Direction == D::Outgoing) {
        // What we start ourselves; the answers to it are not probes.
        const bool opens =
            packet.Protocol == kUdp || (packet.Protocol == kTcp && (packet.TcpFlags & (F::SYN | F::ACK)) == F::SYN);
        if (packet.Status == S::Ok && opens)
            replies_.NoteSent(packet.Protocol, packet.Destination, packet.DestinationPort, packet.SourcePort, nowMs);
        return;
    }
    const size_t bucket = static_cast<size_t>(packet.Source.Hash(seed_) % Buckets) * Ways;
    if (packet.Status == S::HiddenHeader) {
        if (TRecord *record = Allocate(packet.Source, bucket, nowMs))
            Probe(*record, packet, cFragment, nowMs);
        return;
    }
    // Only UDP and TCP with an acknowledgement can answer something we
    // sent; a probe without one never can, so the flood of probes skips the look-up.
    const bool mayAnswer = packet.Protocol == kUdp || (packet.TcpFlags & F::ACK);
    if (mayAnswer && replies_.IsReply(packet.Protocol, packet.Source, packet.SourcePort, packet.DestinationPort))
        return;
    if (packet.Protocol == kTcp) {
        const uint8_t flags = packet.TcpFlags;
        if (flags & (F::ACK | F::RST)) {
            // Packets of a conversation: they tell how a probe of a port
            // this source touched ended, and are nothing on their own.
            if (!(flags & (F::RST | F::FIN)))
                return;
            TRecord *record = Find(packet.Source, bucket);
            if (!record || !HasPort(*record, packet.DestinationPort))
                return;
            const uint16_t before = record->Classes;
            record->Classes |= (flags & F::ACK) ? eConnect : eHalfOpen;
            if (record->Classes != before && record->Reported)
                record->Dirty = true;
            return;
        }
        if (TRecord *record = Allocate(packet.Source, bucket, nowMs))
            Probe(*record, packet, ClassOfTcp(flags), nowMs);
        return;
    }
    if (packet.Protocol == kUdp) {
        if (TRecord *record = Allocate(packet.Source, bucket, nowMs))
            Probe(*record, packet, cUdp, nowMs);
    }
}

TScanCorrelator::TRecord *TScanCorrelator::Find(const TSensorAddress &source, size_t bucket)
{
    for (size_t i = bucket; i < bucket + Ways; ++i)
        if (records_[i].Used && records_[i].Source == source)
            return &records_[i];
    return nullptr;
}

TScanCorrelator::TRecord *TScanCorrelator::Allocate(const TSensorAddress &source, size_t bucket, int64_t nowMs)
{
    // One pass finds the source or the record to give up for it: a free or
    // quiet record first, then the unreported record with the least weight
    // (a flood of one-packet sources evicts itself, not a scan building up),
    // then the longest-quiet reported scan.
    TRecord *victim = nullptr;
    uint64_t victimRank = ~uint64_t{0};
    for (size_t i = bucket; i < bucket + Ways; ++i) {
        TRecord &r = records_[i];
        if (r.Used && r.Source == source)
            return &r;
        const uint64_t rank = EvictionRank(r, nowMs);
        if (rank < victimRank) {
            victim = &r;
            victimRank = rank;
        }
    }
    if (victim->Used) {
        if (victim->Reported)
            Post(*victim, TScanEvent::TPhase::Ended, nowMs);
        Free(*victim);
    }
    victim->Used = true;
    victim->Source = source;
    victim->FirstMs = victim->LastMs = victim->LastNewPortMs = nowMs;
    return victim;
}

uint64_t TScanCorrelator::EvictionRank(const TRecord &r, int64_t nowMs) const
{
    // Free or quiet, then unreported before reported, then by weight, by
    // ports touched, and the longest quiet first.
    if (!r.Used || nowMs - r.LastMs >= settings_.PortWindowMs)
        return 0;
    const uint64_t weight = static_cast<uint64_t>(std::clamp<int64_t>(r.Weight, 0, 0xFFFFF));
    const uint64_t ports = std::min<uint64_t>(r.PortCount, 0xFFFF);
    const uint64_t age = static_cast<uint64_t>(std::clamp<int64_t>(nowMs - r.LastMs, 0, 0xFFFFFF));
    return uint64_t{1} << 62 | uint64_t{r.Reported} << 61 | weight << 40 | ports << 24 | (0xFFFFFF - age);
}

void TScanCorrelator::Reset(TRecord &record)
{
    if (record.Map >= 0) {
        maps_[static_cast<size_t>(record.Map)].fill(0);
        freeMaps_.push_back(record.Map);
    }
    record = TRecord{};
}

void TScanCorrelator::Free(TRecord &record)
{
    Reset(record);
}

bool TScanCorrelator::HasPort(const TRecord &record, uint16_t port) const
{
    if (record.Map >= 0)
        return (maps_[static_cast<size_t>(record.Map)][port >> 6] >> (port & 63)) & 1;
    return std::find(record.Ports.begin(), record.Ports.begin() + record.InlineCount, port) !=
           record.Ports.begin() + record.InlineCount;
}

bool TScanCorrelator::AddPort(TRecord &record, uint16_t port)
{
    if (HasPort(record, port))
        return false;
    if (record.Map < 0 && record.InlineCount == InlinePorts && !freeMaps_.empty()) {
        record.Map = freeMaps_.back();
        freeMaps_.pop_back();
        auto &map = maps_[static_cast<size_t>(record.Map)];
        for (const uint16_t p : record.Ports)
            map[p >> 6] |= uint64_t{1} << (p & 63);
    }
    if (record.Map >= 0)
        maps_[static_cast<size_t>(record.Map)][port >> 6] |= uint64_t{1} << (port & 63);
    else if (record.InlineCount < InlinePorts)
        record.Ports[static_cast<size_t>(record.InlineCount++)] = port;
    // With no map free the count goes on without remembering the port: a
    // repeated probe may count twice, but no scan goes unseen.
    return true;
}

void TScanCorrelator::Probe(TRecord &record, const TDecodedPacket &packet, uint16_t probeClass, int64_t nowMs)
{
    if (record.Reported) {
        CloseIfQuiet(record, nowMs);
    } else if (nowMs - record.LastNewPortMs > settings_.PortWindowMs) {
        // Too slow between ports to be one scan: start weighing afresh.
        const TSensorAddress source = record.Source;
        Reset(record);
        record.Used = true;
        record.Source = source;
        record.FirstMs = record.LastNewPortMs = nowMs;
    }
    if (!record.Used) {
        record.Used = true;
        record.Source = packet.Source;
        record.FirstMs = record.LastNewPortMs = nowMs;
    }
    if (record.PortCount == 0)
        record.Destination = packet.Destination;
    record.LastMs = nowMs;
    const uint16_t before = record.Classes;
    record.Classes |= probeClass;
    const bool tripwire = tripwires_ && packet.PortsKnown && tripwires_->Contains(packet.DestinationPort);
    const bool newPort = packet.PortsKnown && AddPort(record, packet.DestinationPort);
    if (newPort) {
        ++record.PortCount;
        record.LastNewPortMs = nowMs;
        record.Weight += packet.DestinationPort < 1024 ? settings_.PrivilegedWeight : settings_.OtherWeight;
    }
    if (record.Id == 0)
        record.Id = nextId_++;
    // A listening port of ours, or a fragment that hides its header, is
    // enough on its own.
    if (tripwire || probeClass == cFragment)
        record.Weight = std::max<int64_t>(record.Weight, settings_.ScanWeight);
    if (!record.Reported) {
        if (record.Weight >= settings_.ScanWeight)
            Declare(record, nowMs);
        return;
    }
    if (record.Classes != before || newPort)
        record.Dirty = true;
    if (record.Dirty && nowMs - record.LastPostMs >= settings_.UpdateIntervalMs)
        Post(record, TScanEvent::TPhase::Updated, nowMs);
}

void TScanCorrelator::Declare(TRecord &record, int64_t nowMs)
{
    RollSecond(nowMs);
    const int64_t second = second_;
    if (record.SuppressedSecond == second)
        return; // already counted in this second's summary
    if (reportsThisSecond_ >= settings_.ReportsPerSecond) {
        record.SuppressedSecond = second;
        ++suppressedThisSecond_;
        return;
    }
    ++reportsThisSecond_;
    record.Reported = true;
    Post(record, TScanEvent::TPhase::Started, nowMs);
}

void TScanCorrelator::Post(TRecord &record, TScanEvent::TPhase phase, int64_t nowMs)
{
    TScanEvent event;
    event.Phase = phase;
    event.Kind = KindOf(record.Classes);
    event.Id = record.Id;
    event.Source = record.Source;
    event.Destination = record.Destination;
    event.PortCount = record.PortCount;
    event.FirstMs = record.FirstMs;
    event.LastMs = record.LastMs;
    // The first ports in the order they came: the inline list keeps them.
    event.FirstPortCount = std::min<int>(record.InlineCount, TScanEvent::MaxFirstPorts);
    std::copy_n(record.Ports.begin(), event.FirstPortCount, event.FirstPorts.begin());
    record.LastPostMs = nowMs;
    record.Dirty = false;
    if (sink_)
        sink_(event);
}

void TScanCorrelator::CloseIfQuiet(TRecord &record, int64_t nowMs)
{
    if (nowMs - record.LastMs < settings_.PortWindowMs)
        return;
    if (record.Reported)
        Post(record, TScanEvent::TPhase::Ended, nowMs);
    Free(record);
}

void TScanCorrelator::Tick(int64_t nowMs)
{
    RollSecond(nowMs);
    for (TRecord &record : records_) {
        if (!record.Used)
            continue;
        CloseIfQuiet(record, nowMs);
        if (record.Used && record.Reported && record.Dirty && nowMs - record.LastPostMs >= settings_.UpdateIntervalMs)
            Post(record, TScanEvent::TPhase::Updated, nowMs);
    }
}

void TScanCorrelator::RollSecond(int64_t nowMs)
{
    const int64_t second = nowMs / 1000;
    if (second == second_)
        return;
    if (suppressedThisSecond_ > 0 && sink_) {
        TScanEvent summary;
        summary.Phase = TScanEvent::TPhase::Suppressed;
        summary.Count = suppressedThisSecond_;
        summary.FirstMs = summary.LastMs = nowMs;
        sink_(summary);
    }
    const int64_t previous = second_;
    const bool retry = suppressedThisSecond_ > 0;
    second_ = second;
    reportsThisSecond_ = 0;
    suppressedThisSecond_ = 0;
    if (retry)
        RetrySuppressed(previous, nowMs);
}

void TScanCorrelator::RetrySuppressed(int64_t previousSecond, int64_t nowMs)
{
    // A scan that crossed the threshold while a flood used up the reports
    // is reported now, widest first, if it touched more than a single port;
    // the lone touches of a spoofed flood stay in their summary.
    std::vector<TRecord *> waiting;
    for (TRecord &r : records_)
        if (r.Used && !r.Reported && r.SuppressedSecond == previousSecond && r.PortCount > 1 &&
            nowMs - r.LastMs < settings_.PortWindowMs)
            waiting.push_back(&r);
    const size_t count = std::min<size_t>(waiting.size(), static_cast<size_t>(settings_.ReportsPerSecond));
    std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count), waiting.end(),
                      [](const TRecord *a, const TRecord *b) { return a->PortCount > b->PortCount; });
    for (size_t i = 0; i < count; ++i)
        Declare(*waiting[i], nowMs);
}

TScanEvent::TKind TScanCorrelator::KindOf(uint16_t classes) const
{
    using K = TScanEvent::TKind;
    const uint16_t probes = classes & kProbeClasses;
    if (std::popcount(probes) != 1)
        return K::Mixed;
    switch (probes) {
    case cSyn:
        return (classes & eConnect) ? K::Connect : K::Syn;
    case cFin:
        return K::Fin;
    case cNull:
        return K::Null;
    case cXmas:
        return K::Xmas;
    case cUdp:
        return K::Udp;
    case cFragment:
        return K::Fragment;
    default:
        return K::Mixed;
    }
}
