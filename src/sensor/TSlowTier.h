#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sensor/TSensorAddress.h"

// The long-horizon tier of the scan correlator: what a source touched before
// it went quiet in the fast tier, kept for the slow window, so probes minutes
// apart still add up. A fixed table of Buckets x Ways entries (4,096 of 256
// bytes, 1 MB, and a 12-byte tag and rank each), made once; a full bucket gives up its lightest
// entry, and among equals the newest, so a flood of one-port sources churns
// only itself and leaves the sources that came earlier (and come back) alone.
class TSlowTier {
public:
    static constexpr int Buckets = 256;
    static constexpr int Ways = 16;
    static constexpr int MaxEntries = Buckets * Ways;
    // Distinct (address, port) pairs remembered per source; further ones are
    // counted without being remembered (by then the source is well past the
    // threshold).
    static constexpr int PairsKept = 32;

    // What choosing an entry to give up reads sits in its first cache line.
    struct alignas(64) TEntry {
        bool Used = false;
        bool Reported = false;
        bool Dirty = false;
        TSensorAddress Source;
        uint16_t Classes = 0; // the correlator's probe classes
        uint16_t Returns = 0; // quiet periods merged into it
        int64_t Weight = 0;
        int64_t LastMs = 0;         // when a new pair last came
        TSensorAddress Destination; // the first one touched
        uint32_t ExtraPairs = 0;    // counted past PairsKept
        int64_t FirstMs = 0;
        int64_t LastPostMs = 0;
        int64_t SuppressedSecond = -1;
        uint64_t Id = 0;
        int KeyCount = 0;
        // (address tag << 16) | port, in the order they came.
        std::array<uint32_t, PairsKept> Keys{};

        uint32_t PairCount() const { return static_cast<uint32_t>(KeyCount) + ExtraPairs; }
        uint32_t PortCount() const;
        uint32_t AddressCount() const;
        // Up to count distinct ports in the order they came.
        int FirstPorts(uint16_t *out, int count) const;
    };

    static uint32_t Key(uint16_t addressTag, uint16_t port) { return uint32_t{addressTag} << 16 | port; }

    explicit TSlowTier(uint64_t seed);

    // Adds the pairs of one fast-tier record that went quiet; weights are
    // those of the fast tier (privileged / other port). Returns the entry, or
    // nullptr when the source could not get one.
    TEntry *Merge(const TSensorAddress &source, const TSensorAddress &destination, uint16_t classes,
                  const uint32_t *keys, int keyCount, int privilegedWeight, int otherWeight, int64_t firstMs,
                  int64_t nowMs);
    TEntry *Find(const TSensorAddress &source);
    void Free(TEntry &entry);
    // The entry was reported: it now keeps its place before unreported ones.
    void MarkReported(TEntry &entry);
    std::vector<TEntry> &Entries() { return entries_; }
    int Used() const;

private:
    // The first entry of the source's bucket, and the source's tag there.
    size_t BucketOf(const TSensorAddress &source, uint32_t &tag) const;
    TEntry *FindIn(size_t first, uint32_t tag, const TSensorAddress &source);
    static uint64_t KeepRank(const TEntry &entry);
    static const TEntry &Empty();

    uint64_t seed_;
    std::vector<TEntry> entries_;
    // A tag per entry (0 when free): a search reads the entry whose tag
    // matches. The choice of an entry to give up reads each entry's rank
    // (KeepRank, kept whenever the entry changes), not the entries.
    std::vector<uint32_t> tags_;
    std::vector<uint64_t> ranks_;
};
