#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sensor/TPacketDecoder.h"
#include "sensor/TReplyTracker.h"
#include "sensor/TScanEvent.h"
#include "sensor/TSensorSettings.h"

class TPortSet;

// Weighs the distinct ports each source touches and turns sources that cross
// the threshold into scan events. Every table is fixed in size when the
// correlator is made, so nothing a peer sends grows its memory. Not thread
// safe: one capture thread feeds it. Time comes from the caller (a monotonic
// clock in milliseconds), so tests drive it with their own.
class TScanCorrelator {
public:
    // Sources tracked: Buckets hash buckets of Ways records each.
    static constexpr int Buckets = 64;
    static constexpr int Ways = 16;
    static constexpr int MaxSources = Buckets * Ways;
    // Distinct ports kept in a record itself; beyond that a record borrows one
    // of PortMaps full port maps, and counts without them when none is free.
    static constexpr int InlinePorts = 32;
    static constexpr int PortMaps = 32;

    using TSink = std::function<void(const TScanEvent &)>;

    TScanCorrelator(const TSensorSettings &settings, uint64_t seed, TSink sink, const TPortSet *tripwires = nullptr);
    ~TScanCorrelator();
    TScanCorrelator(const TScanCorrelator &) = delete;
    TScanCorrelator &operator=(const TScanCorrelator &) = delete;

    // One decoded packet (already known to be ours or sent by us) at nowMs.
    void Feed(const TDecodedPacket &packet, int64_t nowMs);
    // Closes quiet scans, sends due updates and the suppression summary.
    void Tick(int64_t nowMs);

    int TrackedSources() const;
    int FreePortMaps() const { return static_cast<int>(freeMaps_.size()); }

private:
    enum TClass : uint16_t {
        cSyn = 1 << 0,
        cFin = 1 << 1,
        cNull = 1 << 2,
        cXmas = 1 << 3,
        cOdd = 1 << 4,
        cUdp = 1 << 5,
        cFragment = 1 << 6,
        eConnect = 1 << 8, // a handshake on a touched port completed
        eHalfOpen = 1 << 9 // a touched port was reset after our answer
    };
    static constexpr uint16_t kProbeClasses = cSyn | cFin | cNull | cXmas | cOdd | cUdp | cFragment;

    struct TRecord {
        // What the bucket search reads comes first: one cache line.
        bool Used = false;
        bool Reported = false;
        bool Dirty = false;
        TSensorAddress Source;
        int64_t LastMs = 0;
        int64_t Weight = 0;
        uint32_t PortCount = 0;
        uint16_t Classes = 0;
        TSensorAddress Destination;
        uint64_t Id = 0;
        int64_t FirstMs = 0;
        int64_t LastNewPortMs = 0;
        int64_t LastPostMs = 0;
        int64_t SuppressedSecond = -1;
        int Map = -1;
        int InlineCount = 0;
        std::array<uint16_t, InlinePorts> Ports{};
    };

    TRecord *Find(const TSensorAddress &source, size_t bucket);
    // Lower gives way first when a bucket is full.
    uint64_t EvictionRank(const TRecord &record, int64_t nowMs) const;
    TRecord *Allocate(const TSensorAddress &source, size_t bucket, int64_t nowMs);
    void Reset(TRecord &record);
    void Free(TRecord &record);
    bool HasPort(const TRecord &record, uint16_t port) const;
    // True when the port is new to the record.
    bool AddPort(TRecord &record, uint16_t port);
    void Probe(TRecord &record, const TDecodedPacket &packet, uint16_t probeClass, int64_t nowMs);
    void Declare(TRecord &record, int64_t nowMs);
    void Post(TRecord &record, TScanEvent::TPhase phase, int64_t nowMs);
    void CloseIfQuiet(TRecord &record, int64_t nowMs);
    void RollSecond(int64_t nowMs);
    void RetrySuppressed(int64_t previousSecond, int64_t nowMs);
    TScanEvent::TKind KindOf(uint16_t classes) const;
    static uint16_t ClassOfTcp(uint8_t flags);

    TSensorSettings settings_;
    uint64_t seed_;
    TSink sink_;
    const TPortSet *tripwires_;
    TReplyTracker replies_;
    std::vector<TRecord> records_;
    std::vector<std::array<uint64_t, 1024>> maps_;
    std::vector<int> freeMaps_;
    uint64_t nextId_ = 1;
    int64_t second_ = -1;
    int reportsThisSecond_ = 0;
    uint32_t suppressedThisSecond_ = 0;
};
