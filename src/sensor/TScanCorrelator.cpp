#include "sensor/TScanCorrelator.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "sensor/TPortSet.h"

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
using F = TPacketDecoder;
// Options an operating system's SYN carries (MSS, SACK permitted, time
// stamps, window scale) take 12 bytes or more.
constexpr int kStackSynOptions = 12;
// A pair key has the address hash above bit 17, the port (or the address
// mark) below, and its top bit set, so no key is 0, the free mark.
constexpr uint64_t kAddressMark = 0x10000;
constexpr uint64_t kKeyBit = uint64_t{1} << 63;
// How often the slow tier is walked for closing and retrying.
constexpr int64_t kSlowTickMs = 1000;

} // namespace

size_t TScanCorrelator::MemoryBytes()
{
    return sizeof(TScanCorrelator) + MaxSources * sizeof(TRecord) + Buckets * sizeof(TBucketHead) +
           PortMaps * sizeof(std::array<uint64_t, 1024>) + SweepSets * SweepSlots * sizeof(uint64_t) +
           TSlowTier::MaxEntries * (sizeof(TSlowTier::TEntry) + sizeof(uint32_t) + sizeof(uint64_t)) +
           (1024 + TDistributedView::SourceSlots) * sizeof(uint64_t) + TReplyTracker::MemoryBytes() +
           1024 * sizeof(uint64_t) + TProbeDigest::MemoryBytes(TProbeDigest::MaxSources);
}

TScanCorrelator::TScanCorrelator(const TSensorSettings &settings, uint64_t seed, TSink sink, const TPortSet *tripwires)
    : settings_(settings), seed_(seed), sink_(std::move(sink)), tripwires_(tripwires), replies_(seed ^ 0x5A5A5A5A),
      slow_(seed ^ 0x3C3C3C3C), distributed_(seed ^ 0x6B6B6B6B), digest_(settings.ProbeSources, seed ^ 0x2D2D2D2D),
      records_(MaxSources), heads_(Buckets), maps_(PortMaps), sweeps_(SweepSets, std::vector<uint64_t>(SweepSlots)),
      sweepFill_(SweepSets), answered_(1024)
{
    settings_.Clamp();
    for (auto &map : maps_)
        map.fill(0);
    freeMaps_.reserve(PortMaps);
    for (int i = PortMaps - 1; i >= 0; --i)
        freeMaps_.push_back(i);
    freeSweeps_.reserve(SweepSets);
    for (int i = SweepSets - 1; i >= 0; --i)
        freeSweeps_.push_back(i);
}

TScanCorrelator::~TScanCorrelator() = default;

int TScanCorrelator::TrackedSources() const
{
    int used = 0;
    for (const TBucketHead &bucket : heads_)
        used +=
            static_cast<int>(std::count_if(bucket.Tags.begin(), bucket.Tags.end(), [](uint32_t t) { return t != 0; }));
    return used;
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
    if (core == F::ACK)
        return cAck;
    if (core == (F::FIN | F::ACK))
        return cMaimon;
    return cOdd;
}

// ---- packets -----------------------------------------------------------------

void TScanCorrelator::Feed(const TDecodedPacket &packet, int64_t nowMs)
{
    using S = TDecodedPacket::TStatus;
    using D = TDecodedPacket::TDirection;
    RollSecond(nowMs);
    if (packet.Status != S::Ok && packet.Status != S::HiddenHeader && packet.Status != S::LongChain)
        return;
    if (packet.Direction == D::NotForUs)
        return;
    if (packet.Direction == D::Outgoing) {
        Sent(packet, nowMs);
        return;
    }
    if (packet.Status != S::Ok) {
        // The header is hidden (a fragment) or out of reach (a chain longer
        // than we walk): the kernel still answers it, so it is a probe.
        if (TRecord *record = Allocate(packet.Source, nowMs))
            Probe(*record, packet, packet.Status == S::LongChain ? cEvasive : cFragment, nowMs);
        return;
    }
    if (packet.Protocol == kTcp) {
        Tcp(packet, nowMs);
        return;
    }
    if (packet.Protocol != kUdp)
        return;
    // The answers to our own datagrams, and our own datagrams to ourselves
    // (name look-ups of the local resolver), are never probes.
    if (packet.Local || replies_.IsReply(packet.Protocol, packet.Source, packet.SourcePort, packet.DestinationPort))
        return;
    if (TRecord *record = Allocate(packet.Source, nowMs))
        Probe(*record, packet, cUdp, nowMs);
}

void TScanCorrelator::Sent(const TDecodedPacket &packet, int64_t nowMs)
{
    if (packet.Status != TDecodedPacket::TStatus::Ok)
        return;
    // What we start ourselves; the answers to it are not probes.
    if (packet.Protocol == kUdp) {
        replies_.NoteSent(packet.Protocol, packet.Destination, packet.DestinationPort, packet.SourcePort, nowMs);
        return;
    }
    if (packet.Protocol != kTcp)
        return;
    const uint8_t handshake = packet.TcpFlags & (F::SYN | F::ACK);
    if (handshake == F::SYN) {
        replies_.NoteSent(packet.Protocol, packet.Destination, packet.DestinationPort, packet.SourcePort, nowMs);
    } else if (handshake == (F::SYN | F::ACK)) {
        answered_[packet.SourcePort >> 6] |= uint64_t{1} << (packet.SourcePort & 63);
    } else if (packet.TcpFlags & F::RST) {
        Refused(packet, nowMs);
    }
}

void TScanCorrelator::Refused(const TDecodedPacket &reset, int64_t nowMs)
{
    // Our reset tells that the peer's probe found a closed port.
    const uint16_t port = reset.SourcePort;
    TRecord *record = Find(reset.Destination);
    if (!record)
        return;
    if (reset.Local && record->PendingClasses) {
        // This machine probing itself: only a refused port counts, never a
        // connection it made to one of its own services.
        TDecodedPacket probe;
        probe.Status = TDecodedPacket::TStatus::Ok;
        probe.Protocol = kTcp;
        probe.PortsKnown = true;
        probe.Local = true;
        probe.Source = reset.Destination;
        probe.Destination = reset.Source;
        probe.SourcePort = reset.DestinationPort;
        probe.DestinationPort = port;
        const uint16_t classes = record->PendingClasses;
        record->Classes |= classes & eRawSyn;
        Probe(*record, probe, classes & kProbeClasses, nowMs);
        record = Find(reset.Destination);
        if (!record)
            return;
    }
    if (!record->Reported && HasPort(*record, port))
        NoteClosed(record->Source, reset.Source, port, record->Classes, nowMs);
}

void TScanCorrelator::Tcp(const TDecodedPacket &packet, int64_t nowMs)
{
    const uint8_t flags = packet.TcpFlags;
    if (flags & (F::ACK | F::RST)) {
        // An answer to a SYN (ours or a spoofed one's) is never a probe.
        if (flags & F::SYN)
            return;
        TRecord *record = Find(packet.Source);
        if (record && (record->Classes & cSyn) && HasPort(*record, packet.DestinationPort)) {
            // How the probe of a port this source touched ended.
            const uint16_t before = record->Classes;
            if (!(flags & F::RST) || (flags & F::ACK))
                record->Classes |= eConnect;
            else
                record->Classes |= eHalfOpen;
            if (!(flags & (F::RST | F::FIN)) && record->ConversationCount < ConversationPorts &&
                std::find(record->Conversations.begin(), record->Conversations.begin() + record->ConversationCount,
                          packet.DestinationPort) == record->Conversations.begin() + record->ConversationCount)
                record->Conversations[static_cast<size_t>(record->ConversationCount++)] = packet.DestinationPort;
            if (record->Classes != before && record->Reported)
                record->Dirty = true;
            return;
        }
        if (flags & F::RST)
            return;
        const uint16_t probeClass = ClassOfTcp(flags);
        if (!(probeClass & kAckClasses))
            return; // the rest of a conversation
        // ACKs with no conversation we know of. Not those of our own
        // conversations, to a port we accept connections on, or to one of
        // our ephemeral ports from a service port (a connection of ours we
        // no longer know: opened before we started, or before a restart).
        if (packet.Local || replies_.IsReply(kTcp, packet.Source, packet.SourcePort, packet.DestinationPort))
            return;
        if ((answered_[packet.DestinationPort >> 6] >> (packet.DestinationPort & 63)) & 1)
            return;
        if (Ephemeral(packet.DestinationPort) && !Ephemeral(packet.SourcePort))
            return;
        if (TRecord *probed = Allocate(packet.Source, nowMs))
            Probe(*probed, packet, probeClass, nowMs);
        return;
    }
    uint16_t probeClass = ClassOfTcp(flags);
    if (probeClass == cSyn && packet.TcpOptionBytes < kStackSynOptions)
        probeClass |= eRawSyn;
    TRecord *record = Allocate(packet.Source, nowMs);
    if (!record)
        return;
    if (packet.Local) {
        // This machine to itself: counted only if the port turns it away.
        record->PendingClasses |= probeClass;
        record->LastMs = nowMs;
        Summarize(*record);
        return;
    }
    record->Classes |= probeClass & eRawSyn;
    Probe(*record, packet, probeClass & kProbeClasses, nowMs);
}

// ---- records -----------------------------------------------------------------

size_t TScanCorrelator::BucketOf(const TSensorAddress &source, uint32_t &tag) const
{
    const uint64_t hash = source.Hash(seed_);
    tag = static_cast<uint32_t>(hash >> 32) | 1; // never 0, the free mark
    return static_cast<size_t>(hash % Buckets) * Ways;
}

TScanCorrelator::TBucketHead &TScanCorrelator::HeadOf(const TRecord &record, size_t &way)
{
    const size_t index = static_cast<size_t>(&record - records_.data());
    way = index % Ways;
    return heads_[index / Ways];
}

uint32_t &TScanCorrelator::TagOf(const TRecord &record)
{
    size_t way = 0;
    TBucketHead &head = HeadOf(record, way);
    return head.Tags[way];
}

void TScanCorrelator::Summarize(const TRecord &record)
{
    size_t way = 0;
    TBucketHead &head = HeadOf(record, way);
    head.LastMs[way] = record.LastMs;
    head.Standing[way] = record.Used ? Standing(record) : 0;
}

TScanCorrelator::TRecord *TScanCorrelator::FindIn(size_t bucket, uint32_t tag, const TSensorAddress &source)
{
    const std::array<uint32_t, Ways> &tags = heads_[bucket / Ways].Tags;
    for (size_t way = 0; way < Ways; ++way)
        if (tags[way] == tag && records_[bucket + way].Source == source)
            return &records_[bucket + way];
    return nullptr;
}

TScanCorrelator::TRecord *TScanCorrelator::Find(const TSensorAddress &source)
{
    uint32_t tag = 0;
    const size_t bucket = BucketOf(source, tag);
    return FindIn(bucket, tag, source);
}

TScanCorrelator::TRecord *TScanCorrelator::Allocate(const TSensorAddress &source, int64_t nowMs)
{
    uint32_t tag = 0;
    const size_t bucket = BucketOf(source, tag);
    if (TRecord *found = FindIn(bucket, tag, source))
        return found;
    // The record to give up for the source has the lowest rank, the first
    // of equals: a flood of one-packet sources evicts itself, not a scan
    // building up. Nothing ranks below a free or quiet record. The ranks
    // come from the bucket's head, without reading the records.
    const TBucketHead &head = heads_[bucket / Ways];
    size_t victimWay = 0;
    uint64_t victimRank = ~uint64_t{0};
    for (size_t way = 0; way < Ways; ++way) {
        const uint64_t rank = RankOf(head.Tags[way] != 0, head.Standing[way], nowMs - head.LastMs[way]);
        assert(rank == EvictionRank(records_[bucket + way], nowMs));
        if (rank < victimRank) {
            victimWay = way;
            victimRank = rank;
            if (rank == 0)
                break;
        }
    }
    TRecord *victim = &records_[bucket + victimWay];
    // A record in use is read whole (to hand it on) and then cleared.
    if (victimRank != 0)
        for (size_t line = 0; line < sizeof(TRecord); line += 64)
            __builtin_prefetch(reinterpret_cast<const char *>(victim) + line);
    if (victim->Used) {
        if (victim->Reported) {
            Post(*victim, TScanEvent::TPhase::Ended, nowMs);
        } else {
            if (victim->PairCount > 1 && nowMs - victim->LastMs < settings_.PortWindowMs)
                ++counters_.Evicted;
            Promote(*victim, nowMs);
        }
        Free(*victim);
    }
    Start(*victim, source, tag, nowMs);
    return victim;
}

void TScanCorrelator::Start(TRecord &record, const TSensorAddress &source, int64_t nowMs)
{
    uint32_t tag = 0;
    BucketOf(source, tag);
    Start(record, source, tag, nowMs);
}

void TScanCorrelator::Start(TRecord &record, const TSensorAddress &source, uint32_t tag, int64_t nowMs)
{
    record.Used = true;
    record.Source = source;
    record.FirstMs = record.LastMs = record.LastNewPortMs = nowMs;
    TagOf(record) = tag;
    Summarize(record);
}

bool TScanCorrelator::Cheap(const TRecord &r) const
{
    // One packet that is enough on its own: what a spoofed flood is made of.
    return r.PairCount <= 1 && (r.TripwireHit || (r.Classes & kAloneClasses));
}

uint64_t TScanCorrelator::EvictionRank(const TRecord &r, int64_t nowMs) const
{
    return RankOf(r.Used, r.Used ? Standing(r) : 0, nowMs - r.LastMs);
}

uint64_t TScanCorrelator::RankOf(bool used, uint64_t standing, int64_t quietMs) const
{
    // Free or quiet first; then by standing; within each the longest quiet first.
    if (!used || quietMs >= settings_.PortWindowMs)
        return 0;
    return standing | (0xFFFFFF - static_cast<uint64_t>(std::clamp<int64_t>(quietMs, 0, 0xFFFFFF)));
}

uint64_t TScanCorrelator::Standing(const TRecord &r) const
{
    // One-packet trip-wire hits and hidden headers, then other single-port
    // sources, then sources building up (lightest first), then reported scans.
    uint64_t tier = 4;
    if (Cheap(r))
        tier = 1;
    else if (r.PairCount <= 1)
        tier = 2;
    else if (!r.Reported)
        tier = 3;
    const uint64_t weight = static_cast<uint64_t>(std::clamp<int64_t>(r.Weight, 0, 0xFFFFF));
    const uint64_t pairs = std::min<uint64_t>(r.PairCount, 0x3FFF);
    return uint64_t{1} << 62 | tier << 58 | weight << 38 | pairs << 24;
}

void TScanCorrelator::Free(TRecord &record)
{
    if (record.Map >= 0) {
        maps_[static_cast<size_t>(record.Map)].fill(0);
        freeMaps_.push_back(record.Map);
    }
    if (record.Sweep >= 0) {
        std::fill(sweeps_[static_cast<size_t>(record.Sweep)].begin(), sweeps_[static_cast<size_t>(record.Sweep)].end(),
                  0);
        sweepFill_[static_cast<size_t>(record.Sweep)] = 0;
        freeSweeps_.push_back(record.Sweep);
    }
    // Copied from a constant: building a temporary on the stack first costs
    // a stalled copy per record given up.
    static const TRecord empty{};
    record = empty;
    TagOf(record) = 0;
    Summarize(record);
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

uint16_t TScanCorrelator::AddressTag(const TSensorAddress &destination) const
{
    if (!addressTagged_ || !(destination == taggedAddress_)) {
        taggedAddress_ = destination;
        addressTag_ = static_cast<uint16_t>(destination.Hash(seed_ ^ 0x7E7E7E7E) >> 32);
        addressTagged_ = true;
    }
    return addressTag_;
}

uint64_t TScanCorrelator::PairKey(const TSensorAddress &destination, uint32_t port) const
{
    return kKeyBit | uint64_t{AddressTag(destination)} << 32 | port;
}

bool TScanCorrelator::SweepInsert(int set, uint64_t key)
{
    std::vector<uint64_t> &slots = sweeps_[static_cast<size_t>(set)];
    int &fill = sweepFill_[static_cast<size_t>(set)];
    const uint64_t mixed = key * 0x9E3779B97F4A7C15ULL;
    for (size_t i = (mixed >> 40) % SweepSlots, probes = 0; probes < SweepSlots; i = (i + 1) % SweepSlots, ++probes) {
        if (slots[i] == key)
            return false;
        if (slots[i] == 0) {
            if (fill >= SweepSlots * 3 / 4)
                return true; // full: counted, not kept
            slots[i] = key;
            ++fill;
            return true;
        }
    }
    return true;
}

bool TScanCorrelator::AddPair(TRecord &record, const TSensorAddress &destination, uint16_t port, bool portNew)
{
    if (record.AddressCount == 0) {
        record.Destination = record.LastDestination = destination;
        record.AddressCount = 1;
        return portNew;
    }
    if (record.Sweep == -1 && destination == record.Destination)
        return portNew; // one address so far: its pairs are its ports
    if (record.Sweep == -1) {
        // A second address of ours: from here pairs are kept in a set.
        if (freeSweeps_.empty()) {
            record.Sweep = -2;
            ++counters_.SweepSetsOut;
        } else {
            record.Sweep = freeSweeps_.back();
            freeSweeps_.pop_back();
            SweepInsert(record.Sweep, PairKey(record.Destination, kAddressMark));
            for (int i = 0; i < record.InlineCount; ++i)
                SweepInsert(record.Sweep, PairKey(record.Destination, record.Ports[static_cast<size_t>(i)]));
        }
    }
    if (record.Sweep == -2) {
        const bool moved = !(destination == record.LastDestination);
        record.LastDestination = destination;
        if (moved && !(destination == record.Destination))
            ++record.AddressCount;
        return portNew || moved;
    }
    if (SweepInsert(record.Sweep, PairKey(destination, kAddressMark)))
        ++record.AddressCount;
    return SweepInsert(record.Sweep, PairKey(destination, port));
}

void TScanCorrelator::Probe(TRecord &record, const TDecodedPacket &packet, uint16_t probeClass, int64_t nowMs)
{
    // Whatever this probe changed, the bucket's head sees it on every way out.
    const TSummarized summarized{*this, record};
    if (record.Reported) {
        CloseIfQuiet(record, nowMs);
    } else if (record.PairCount > 0 && nowMs - record.LastNewPortMs > settings_.PortWindowMs) {
        // Too slow between ports for this tier: the slow tier keeps what it
        // touched, and the weighing starts afresh.
        const TSensorAddress source = record.Source;
        const uint16_t pending = record.PendingClasses;
        Promote(record, nowMs);
        Free(record);
        Start(record, source, nowMs);
        record.PendingClasses = pending;
    }
    if (!record.Used)
        Start(record, packet.Source, nowMs);
    ++counters_.Probes;
    record.LastMs = nowMs;
    const uint16_t before = record.Classes;
    const bool ackClass = (probeClass & kAckClasses) != 0;
    if (ackClass && record.AckPairs < static_cast<uint32_t>(settings_.AckMinPorts))
        record.AckClasses |= probeClass;
    else
        record.Classes |= probeClass;
    const bool tripwire = packet.Protocol == kTcp && !ackClass && tripwires_ && packet.PortsKnown &&
                          tripwires_->Contains(packet.DestinationPort);
    bool pairNew = false;
    bool portNew = false;
    if (packet.PortsKnown) {
        portNew = AddPort(record, packet.DestinationPort);
        if (portNew)
            ++record.PortCount;
        pairNew = AddPair(record, packet.Destination, packet.DestinationPort, portNew);
    } else if (record.AddressCount == 0) {
        record.Destination = record.LastDestination = packet.Destination;
        record.AddressCount = 1;
    }
    if (pairNew) {
        ++record.PairCount;
        record.LastNewPortMs = nowMs;
        Weigh(record, packet.DestinationPort, probeClass);
    }
    if (record.Id == 0)
        record.Id = nextId_++;
    // A listening port of ours, a fragment that hides its header or a chain
    // too long to walk is enough on its own.
    if (tripwire)
        record.TripwireHit = true;
    if (tripwire || (probeClass & kAloneClasses))
        record.Weight = std::max<int64_t>(record.Weight, settings_.ScanWeight);
    if (!record.Reported) {
        if (record.Weight >= settings_.ScanWeight)
            Declare(record, nowMs);
        else if (settings_.ReportProbes)
            digest_.Note(packet.Source, packet.Destination, packet.PortsKnown, packet.DestinationPort, portNew,
                         probeClass | (record.Classes & (eConnect | eRawSyn)), nowMs);
        return;
    }
    if (record.Classes != before || pairNew)
        record.Dirty = true;
    if (record.Dirty && nowMs - record.LastPostMs >= settings_.UpdateIntervalMs)
        Post(record, TScanEvent::TPhase::Updated, nowMs);
}

void TScanCorrelator::Weigh(TRecord &record, uint16_t port, uint16_t probeClass)
{
    const int weight = port < 1024 ? settings_.PrivilegedWeight : settings_.OtherWeight;
    if (!(probeClass & kAckClasses)) {
        record.Weight += weight;
        return;
    }
    // Unsolicited ACKs weigh only once they reach many ports: then all of them.
    ++record.AckPairs;
    record.AckWeight += weight;
    if (record.AckPairs == static_cast<uint32_t>(settings_.AckMinPorts)) {
        record.Weight += record.AckWeight;
        record.Classes |= record.AckClasses;
        record.AckClasses = 0;
    } else if (record.AckPairs > static_cast<uint32_t>(settings_.AckMinPorts)) {
        record.Weight += weight;
    }
}

// ---- reports -----------------------------------------------------------------

bool TScanCorrelator::TakeReport(bool onePort, int64_t &suppressedSecond, int64_t nowMs)
{
    RollSecond(nowMs);
    if (suppressedSecond == second_)
        return false; // already counted in this second's summary
    const int budget = onePort ? settings_.OnePortReports() : settings_.ReportsPerSecond;
    if (reportsThisSecond_ >= budget) {
        suppressedSecond = second_;
        ++suppressedThisSecond_;
        ++counters_.Suppressed;
        return false;
    }
    ++reportsThisSecond_;
    ++counters_.Reported;
    return true;
}

void TScanCorrelator::Declare(TRecord &record, int64_t nowMs)
{
    if (!TakeReport(record.PairCount <= 1, record.SuppressedSecond, nowMs))
        return;
    record.Reported = true;
    Summarize(record);
    digest_.Drop(record.Source);
    Post(record, TScanEvent::TPhase::Started, nowMs);
}

void TScanCorrelator::Emit(TScanEvent &event, int64_t nowMs)
{
    event.ReportMs = nowMs;
    if (sink_)
        sink_(event);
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
    event.AddressCount = record.AddressCount;
    if (record.AddressCount > 1 && record.AddressCount > record.PortCount)
        event.Shape = TScanEvent::TShape::Sweep;
    event.FirstMs = record.FirstMs;
    event.LastMs = record.LastMs;
    // The first ports in the order they came: the inline list keeps them.
    event.FirstPortCount = std::min<int>(record.InlineCount, TScanEvent::MaxFirstPorts);
    std::copy_n(record.Ports.begin(), event.FirstPortCount, event.FirstPorts.begin());
    record.LastPostMs = nowMs;
    record.Dirty = false;
    Emit(event, nowMs);
}

void TScanCorrelator::CloseIfQuiet(TRecord &record, int64_t nowMs)
{
    if (nowMs - record.LastMs < settings_.PortWindowMs)
        return;
    if (record.Reported)
        Post(record, TScanEvent::TPhase::Ended, nowMs);
    else
        Promote(record, nowMs);
    Free(record);
}

// ---- slow tier ---------------------------------------------------------------

void TScanCorrelator::Promote(const TRecord &record, int64_t nowMs)
{
    // Only probes that no conversation explains: not a single trip-wire hit
    // or hidden header (they were weighed already), not unsolicited ACKs
    // (a forgotten connection sends them slowly too), not this machine's own.
    const uint16_t classes = record.Classes & (cSyn | cFin | cNull | cXmas | cOdd | cUdp);
    if (record.Reported || record.PairCount == 0 || classes == 0 || Cheap(record))
        return;
    std::array<uint32_t, TSlowTier::PairsKept> keys{};
    int count = 0;
    const uint16_t tag = AddressTag(record.Destination);
    const auto conversations = record.Conversations.begin() + record.ConversationCount;
    for (int i = 0; i < record.InlineCount && count < TSlowTier::PairsKept; ++i) {
        const uint16_t port = record.Ports[static_cast<size_t>(i)];
        if (std::find(record.Conversations.begin(), conversations, port) == conversations)
            keys[static_cast<size_t>(count++)] = TSlowTier::Key(tag, port);
    }
    if (record.Sweep >= 0)
        for (const uint64_t key : sweeps_[static_cast<size_t>(record.Sweep)]) {
            if (key == 0 || (key & 0x1FFFF) == kAddressMark || count >= TSlowTier::PairsKept)
                continue;
            const uint16_t port = static_cast<uint16_t>(key);
            const uint16_t keyTag = static_cast<uint16_t>(key >> 32);
            if (keyTag != tag)
                keys[static_cast<size_t>(count++)] = TSlowTier::Key(keyTag, port);
        }
    if (count == 0)
        return;
    ++counters_.SlowPromoted;
    TSlowTier::TEntry *entry =
        slow_.Merge(record.Source, record.Destination, static_cast<uint16_t>(record.Classes & ~kAckClasses),
                    keys.data(), count, settings_.PrivilegedWeight, settings_.OtherWeight, record.FirstMs, nowMs);
    if (!entry) {
        ++counters_.SlowDropped;
        return;
    }
    if (!entry->Reported && entry->Weight >= settings_.ScanWeight)
        DeclareSlow(*entry, nowMs);
    else if (entry->Reported && entry->Dirty && nowMs - entry->LastPostMs >= settings_.UpdateIntervalMs)
        PostSlow(*entry, TScanEvent::TPhase::Updated, nowMs);
}

void TScanCorrelator::DeclareSlow(TSlowTier::TEntry &entry, int64_t nowMs)
{
    if (!TakeReport(false, entry.SuppressedSecond, nowMs))
        return;
    slow_.MarkReported(entry);
    digest_.Drop(entry.Source);
    entry.Id = nextId_++;
    PostSlow(entry, TScanEvent::TPhase::Started, nowMs);
}

void TScanCorrelator::PostSlow(TSlowTier::TEntry &entry, TScanEvent::TPhase phase, int64_t nowMs)
{
    TScanEvent event;
    event.Phase = phase;
    event.Slow = true;
    event.Kind = KindOf(entry.Classes);
    event.Id = entry.Id;
    event.Source = entry.Source;
    event.Destination = entry.Destination;
    event.PortCount = entry.PortCount();
    event.AddressCount = entry.AddressCount();
    if (event.AddressCount > 1 && event.AddressCount > event.PortCount)
        event.Shape = TScanEvent::TShape::Sweep;
    event.FirstPortCount = entry.FirstPorts(event.FirstPorts.data(), TScanEvent::MaxFirstPorts);
    event.FirstMs = entry.FirstMs;
    event.LastMs = entry.LastMs;
    entry.LastPostMs = nowMs;
    entry.Dirty = false;
    Emit(event, nowMs);
}

void TScanCorrelator::TickSlow(int64_t nowMs)
{
    if (nowMs - lastSlowTickMs_ < kSlowTickMs)
        return;
    lastSlowTickMs_ = nowMs;
    for (TSlowTier::TEntry &entry : slow_.Entries()) {
        if (!entry.Used)
            continue;
        if (nowMs - entry.LastMs >= settings_.SlowWindowMs) {
            if (entry.Reported)
                PostSlow(entry, TScanEvent::TPhase::Ended, nowMs);
            slow_.Free(entry);
        } else if (!entry.Reported && entry.Weight >= settings_.ScanWeight) {
            DeclareSlow(entry, nowMs); // suppressed before: the budget has room again
        } else if (entry.Reported && entry.Dirty && nowMs - entry.LastPostMs >= settings_.UpdateIntervalMs) {
            PostSlow(entry, TScanEvent::TPhase::Updated, nowMs);
        }
    }
}

// ---- distributed view ------------------------------------------------------------

void TScanCorrelator::NoteClosed(const TSensorAddress &source, const TSensorAddress &destination, uint16_t port,
                                 uint16_t classes, int64_t nowMs)
{
    using A = TDistributedView::TAction;
    const uint16_t probes = classes & (kProbeClasses | eConnect | eRawSyn);
    A action = distributed_.Note(source, destination, port, probes, settings_.DistributedSources,
                                 settings_.DistributedPorts, settings_.DistributedWindowMs, nowMs);
    if (action == A::End) {
        PostDistributed(TScanEvent::TPhase::Ended, nowMs);
        distributed_.Close();
        action = distributed_.Note(source, destination, port, probes, settings_.DistributedSources,
                                   settings_.DistributedPorts, settings_.DistributedWindowMs, nowMs);
    }
    if (action == A::Start) {
        // One line for many sources: it takes one report, never a summary slot.
        distributed_.Id() = nextId_++;
        ++counters_.Reported;
        PostDistributed(TScanEvent::TPhase::Started, nowMs);
    } else if (action == A::Update && nowMs - distributed_.LastPostMs() >= settings_.UpdateIntervalMs) {
        PostDistributed(TScanEvent::TPhase::Updated, nowMs);
    }
}

void TScanCorrelator::PostDistributed(TScanEvent::TPhase phase, int64_t nowMs)
{
    TScanEvent event;
    event.Phase = phase;
    event.Kind = KindOf(distributed_.Classes());
    event.Id = distributed_.Id();
    distributed_.Describe(event);
    distributed_.LastPostMs() = nowMs;
    Emit(event, nowMs);
}

// ---- time --------------------------------------------------------------------

void TScanCorrelator::Tick(int64_t nowMs)
{
    RollSecond(nowMs);
    for (size_t i = 0; i < records_.size(); ++i) {
        if (heads_[i / Ways].Tags[i % Ways] == 0)
            continue; // free: the tag says so without reading the record
        TRecord &record = records_[i];
        CloseIfQuiet(record, nowMs);
        if (record.Used && record.Reported && record.Dirty && nowMs - record.LastPostMs >= settings_.UpdateIntervalMs)
            Post(record, TScanEvent::TPhase::Updated, nowMs);
    }
    if (distributed_.Tick(settings_.DistributedWindowMs, nowMs) == TDistributedView::TAction::End) {
        PostDistributed(TScanEvent::TPhase::Ended, nowMs);
        distributed_.Close();
    }
    TickSlow(nowMs);
    TickDigest(nowMs);
}

// ---- probe digest ----------------------------------------------------------------

void TScanCorrelator::TickDigest(int64_t nowMs)
{
    if (!settings_.ReportProbes)
        return;
    if (digestStartMs_ < 0)
        digestStartMs_ = nowMs;
    if (nowMs - digestStartMs_ < settings_.ProbeIntervalMs)
        return;
    digestStartMs_ = nowMs;
    for (const TProbeDigest::TEntry &entry : digest_.Entries()) {
        // A source reported in this interval (Declare and DeclareSlow drop
        // it), or whose slow scan was reported before, is in the scan events.
        const TSlowTier::TEntry *slow = slow_.Find(entry.Source);
        if (entry.Reported || (slow && slow->Reported))
            continue;
        TScanEvent event;
        event.Phase = TScanEvent::TPhase::Probed;
        event.Kind = KindOf(entry.Classes);
        event.Source = entry.Source;
        event.Destination = entry.Destination;
        event.AddressCount = 1;
        event.PortCount = entry.PortCount;
        event.FirstPortCount = entry.PortsKept;
        std::copy_n(entry.Ports.begin(), entry.PortsKept, event.FirstPorts.begin());
        event.FirstMs = entry.FirstMs;
        event.LastMs = entry.LastMs;
        event.Count = digest_.Omitted();
        Emit(event, nowMs);
    }
    digest_.Clear();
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
        Emit(summary, nowMs);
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
        if (r.Used && !r.Reported && r.SuppressedSecond == previousSecond && r.PairCount > 1 &&
            nowMs - r.LastMs < settings_.PortWindowMs)
            waiting.push_back(&r);
    const size_t count = std::min<size_t>(waiting.size(), static_cast<size_t>(settings_.ReportsPerSecond));
    std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count), waiting.end(),
                      [](const TRecord *a, const TRecord *b) { return a->PairCount > b->PairCount; });
    for (size_t i = 0; i < count; ++i)
        Declare(*waiting[i], nowMs);
}

TScanEvent::TKind TScanCorrelator::KindOf(uint16_t classes)
{
    using K = TScanEvent::TKind;
    const uint16_t probes = classes & kProbeClasses;
    if (std::popcount(probes) != 1)
        return K::Mixed;
    switch (probes) {
    case cSyn:
        // A completed handshake shows a connect scan; so does a SYN made by
        // an operating system (connect()), before any handshake completes.
        return (classes & eConnect) || !(classes & eRawSyn) ? K::Connect : K::Syn;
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
    case cAck:
        return K::Ack;
    case cMaimon:
        return K::Maimon;
    case cEvasive:
        return K::Evasive;
    default:
        return K::Mixed;
    }
}
