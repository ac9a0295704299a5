#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sensor/TDistributedView.h"
#include "sensor/TPacketDecoder.h"
#include "sensor/TProbeDigest.h"
#include "sensor/TReplyTracker.h"
#include "sensor/TScanEvent.h"
#include "sensor/TSensorSettings.h"
#include "sensor/TSlowTier.h"

class TPortSet;

// Weighs the distinct (address, port) pairs each source touches and turns
// sources that cross the threshold into scan events, in three tiers: the
// fast tier (per source, the port window), the slow tier (what quiet sources
// touched, for the slow window) and one distributed view (closed ports hit by
// many sources below the threshold). Every table is fixed in size when the
// correlator is made, so nothing a peer sends grows its memory:
//
//   fast records      MaxSources (8,192) x 256 B    2 MB
//   bucket heads      Buckets x 320 B                160 KB
//   port maps         PortMaps x 8 KB                512 KB
//   sweep sets        SweepSets x 16 KB              512 KB
//   slow tier         TSlowTier::MaxEntries x 268 B  1.1 MB
//   reply tracker     TReplyTracker                  576 KB
//   distributed view  bitmap + source set             24 KB
//   answered ports    bitmap                           8 KB
//   probe digest      ProbeSources x ~72 B             at most 80 KB
//
// about 5.1 MB in all (MemoryBytes()), all of it allocated in the
// constructor: a flood changes none of it. Not thread safe: one capture thread
// feeds it. Time comes from the caller (a monotonic clock in milliseconds),
// so tests drive it with their own.
class TScanCorrelator {
public:
    // Sources tracked: Buckets hash buckets of Ways records each.
    static constexpr int Buckets = 512;
    static constexpr int Ways = 16;
    static constexpr int MaxSources = Buckets * Ways;
    // Distinct ports kept in a record itself; beyond that a record borrows one
    // of PortMaps full port maps, and counts without them when none is free.
    static constexpr int InlinePorts = 32;
    static constexpr int PortMaps = 64;
    // A record that touches a second address of ours borrows one of
    // SweepSets sets of (address, port) pairs (SweepSlots each, filled to
    // three quarters); without one, or once it is full, pairs are counted
    // as new when their port or address changes.
    static constexpr int SweepSets = 32;
    static constexpr int SweepSlots = 2048;
    // Ports whose handshake completed, kept per record: a source's own
    // conversations are not evidence for the slow tier.
    static constexpr int ConversationPorts = 4;

    using TSink = std::function<void(const TScanEvent &)>;

    // What the correlator has done since it was made.
    struct TCounters {
        uint64_t Probes = 0;       // probes weighed
        uint64_t Reported = 0;     // scans reported (every tier)
        uint64_t Suppressed = 0;   // scanning sources left to a summary
        uint64_t Evicted = 0;      // unreported sources with more than one port given up for room
        uint64_t SlowPromoted = 0; // quiet fast records handed to the slow tier
        uint64_t SlowDropped = 0;  // of those, the ones the full slow tier could not take
        uint64_t SweepSetsOut = 0; // times a record needed a sweep set and none was free
    };

    TScanCorrelator(const TSensorSettings &settings, uint64_t seed, TSink sink, const TPortSet *tripwires = nullptr);
    ~TScanCorrelator();
    TScanCorrelator(const TScanCorrelator &) = delete;
    TScanCorrelator &operator=(const TScanCorrelator &) = delete;

    // One decoded packet (already known to be ours or sent by us) at nowMs.
    void Feed(const TDecodedPacket &packet, int64_t nowMs);
    // Closes quiet scans, hands quiet sources to the slow tier, sends due
    // updates, the suppression summary and, when asked for, the probe digest.
    void Tick(int64_t nowMs);

    int TrackedSources() const;
    int SlowSources() const { return slow_.Used(); }
    int FreePortMaps() const { return static_cast<int>(freeMaps_.size()); }
    int FreeSweepSets() const { return static_cast<int>(freeSweeps_.size()); }
    const TCounters &Counters() const { return counters_; }
    // Bytes of every table, all allocated in the constructor.
    static size_t MemoryBytes();

private:
    enum TClass : uint16_t {
        cSyn = 1 << 0,
        cFin = 1 << 1,
        cNull = 1 << 2,
        cXmas = 1 << 3,
        cOdd = 1 << 4,
        cUdp = 1 << 5,
        cFragment = 1 << 6,
        cAck = 1 << 7,
        cMaimon = 1 << 8,
        cEvasive = 1 << 9,
        eConnect = 1 << 10,  // a handshake on a touched port completed
        eHalfOpen = 1 << 11, // a touched port was reset after our answer
        eRawSyn = 1 << 12    // a SYN without the options an operating system adds
    };
    static constexpr uint16_t kProbeClasses =
        cSyn | cFin | cNull | cXmas | cOdd | cUdp | cFragment | cAck | cMaimon | cEvasive;
    // Probes that count only past AckMinPorts.
    static constexpr uint16_t kAckClasses = cAck | cMaimon;
    // Probes that are enough on their own (and need no port).
    static constexpr uint16_t kAloneClasses = cFragment | cEvasive;

    // One cache line holds what choosing a record to give up reads (the
    // fields up to Classes), so a full bucket costs one line per record.
    struct alignas(64) TRecord {
        bool Used = false;
        bool Reported = false;
        bool Dirty = false;
        bool TripwireHit = false;
        TSensorAddress Source;
        int64_t LastMs = 0;
        int64_t Weight = 0;
        uint32_t PairCount = 0;
        uint32_t PortCount = 0;
        uint16_t Classes = 0;
        uint16_t AckClasses = 0;     // unsolicited ACK kinds not counted yet
        uint16_t PendingClasses = 0; // this machine's own probes, counted when refused
        TSensorAddress Destination;
        TSensorAddress LastDestination;
        uint32_t AddressCount = 0;
        uint32_t AckPairs = 0;
        int64_t AckWeight = 0;
        uint64_t Id = 0;
        int64_t FirstMs = 0;
        int64_t LastNewPortMs = 0;
        int64_t LastPostMs = 0;
        int64_t SuppressedSecond = -1;
        int Map = -1;
        int Sweep = -1; // a sweep set, -1 none, -2 none was free
        int InlineCount = 0;
        int ConversationCount = 0;
        std::array<uint16_t, ConversationPorts> Conversations{};
        std::array<uint16_t, InlinePorts> Ports{};
    };

    // Per bucket, what a search and the choice of a record to give up read,
    // in five cache lines instead of one per record: a tag per record (0
    // when free; only the record whose tag matches is read), and a copy of
    // each record's LastMs and standing (Summarize() keeps them).
    struct alignas(64) TBucketHead {
        std::array<uint32_t, Ways> Tags{};
        std::array<int64_t, Ways> LastMs{};
        std::array<uint64_t, Ways> Standing{};
    };

    // The first record of the source's bucket, and the source's tag there.
    size_t BucketOf(const TSensorAddress &source, uint32_t &tag) const;
    TRecord *Find(const TSensorAddress &source);
    TRecord *FindIn(size_t bucket, uint32_t tag, const TSensorAddress &source);
    // Lower gives way first when a bucket is full.
    uint64_t EvictionRank(const TRecord &record, int64_t nowMs) const;
    TRecord *Allocate(const TSensorAddress &source, int64_t nowMs);
    void Start(TRecord &record, const TSensorAddress &source, int64_t nowMs);
    void Start(TRecord &record, const TSensorAddress &source, uint32_t tag, int64_t nowMs);
    TBucketHead &HeadOf(const TRecord &record, size_t &way);
    uint32_t &TagOf(const TRecord &record);
    // Copies what the eviction rank reads into the bucket's head; called
    // wherever the record's LastMs or standing may have changed.
    void Summarize(const TRecord &record);
    // The rank without its age: tier, weight and pairs.
    uint64_t Standing(const TRecord &record) const;
    uint64_t RankOf(bool used, uint64_t standing, int64_t quietMs) const;
    // Summarizes the record when it goes out of scope.
    struct TSummarized {
        TScanCorrelator &Correlator;
        const TRecord &Record;
        ~TSummarized() { Correlator.Summarize(Record); }
    };
    void Free(TRecord &record);
    bool HasPort(const TRecord &record, uint16_t port) const;
    // True when the port is new to the record.
    bool AddPort(TRecord &record, uint16_t port);
    // True when the (address, port) pair is new to the record.
    bool AddPair(TRecord &record, const TSensorAddress &destination, uint16_t port, bool portNew);
    bool SweepInsert(int set, uint64_t key);
    uint64_t PairKey(const TSensorAddress &destination, uint32_t port) const;
    uint16_t AddressTag(const TSensorAddress &destination) const;

    void Sent(const TDecodedPacket &packet, int64_t nowMs);
    void Refused(const TDecodedPacket &packet, int64_t nowMs);
    void Tcp(const TDecodedPacket &packet, int64_t nowMs);
    void Probe(TRecord &record, const TDecodedPacket &packet, uint16_t probeClass, int64_t nowMs);
    void Weigh(TRecord &record, uint16_t port, uint16_t probeClass);
    bool Cheap(const TRecord &record) const;
    // Whether a new report fits this second's budget; counts the suppressed.
    bool TakeReport(bool onePort, int64_t &suppressedSecond, int64_t nowMs);
    void Declare(TRecord &record, int64_t nowMs);
    void Post(TRecord &record, TScanEvent::TPhase phase, int64_t nowMs);
    void CloseIfQuiet(TRecord &record, int64_t nowMs);
    void Promote(const TRecord &record, int64_t nowMs);
    void DeclareSlow(TSlowTier::TEntry &entry, int64_t nowMs);
    void PostSlow(TSlowTier::TEntry &entry, TScanEvent::TPhase phase, int64_t nowMs);
    void TickSlow(int64_t nowMs);
    void NoteClosed(const TSensorAddress &source, const TSensorAddress &destination, uint16_t port, uint16_t classes,
                    int64_t nowMs);
    void PostDistributed(TScanEvent::TPhase phase, int64_t nowMs);
    void Emit(TScanEvent &event, int64_t nowMs);
    void TickDigest(int64_t nowMs);
    void RollSecond(int64_t nowMs);
    void RetrySuppressed(int64_t previousSecond, int64_t nowMs);
    static TScanEvent::TKind KindOf(uint16_t classes);
    static uint16_t ClassOfTcp(uint8_t flags);
    bool Ephemeral(uint16_t port) const { return port >= settings_.EphemeralFirst && port <= settings_.EphemeralLast; }

    TSensorSettings settings_;
    uint64_t seed_;
    TSink sink_;
    const TPortSet *tripwires_;
    TReplyTracker replies_;
    TSlowTier slow_;
    TDistributedView distributed_;
    TProbeDigest digest_;
    int64_t digestStartMs_ = -1;
    std::vector<TRecord> records_;
    std::vector<TBucketHead> heads_; // one per bucket
    std::vector<std::array<uint64_t, 1024>> maps_;
    std::vector<int> freeMaps_;
    std::vector<std::vector<uint64_t>> sweeps_;
    std::vector<int> sweepFill_;
    std::vector<int> freeSweeps_;
    // Ports this machine answered a SYN on: ACKs to them belong to conversations.
    std::vector<uint64_t> answered_;
    // The last address tagged: scans and floods aim at one address of ours.
    mutable TSensorAddress taggedAddress_;
    mutable uint16_t addressTag_ = 0;
    mutable bool addressTagged_ = false;
    TCounters counters_;
    uint64_t nextId_ = 1;
    int64_t second_ = -1;
    int64_t lastSlowTickMs_ = 0;
    int reportsThisSecond_ = 0;
    uint32_t suppressedThisSecond_ = 0;
};
