/*
 * Keeps a fixed table of sources that went quiet in the fast tier, grouped into buckets of Ways
 * entries. A source always hashes to the same bucket and is found there by a nonzero tag and then
 * a full address compare. Merge adds (address tag, port) keys to the source's entry, or claims the
 * bucket's lowest-ranked slot for it. ranks_ holds KeepRank of each entry, and eviction reads only
 * ranks_, so Merge, MarkReported and Free each recompute an entry's rank after changing it. Free
 * and MarkReported find an entry's slot by its offset in entries_, so they take only entries of
 * this table.
 */
#include "sensor/TSlowTier.h"

#include <algorithm>
#include <cassert>

uint32_t TSlowTier::TEntry::PortCount() const
{
    // Distinct ports among the kept keys, plus every pair counted past PairsKept taken as one port
    // each. For example, kept ports 22, 22 and 80 with ExtraPairs 3 give 2 + 3 = 5.
    uint16_t ports[PairsKept];
    return static_cast<uint32_t>(FirstPorts(ports, PairsKept)) + ExtraPairs;
}

uint32_t TSlowTier::TEntry::AddressCount() const
{
    // The tags are the high 16 bits of each kept key, and an array of PairsKept is enough because
    // KeyCount never exceeds PairsKept. For example, keys 0x00010016, 0x00010050 and 0x00020016
    // give tags 1, 1 and 2, so the count is 2. Extra pairs add nothing.
    std::array<uint16_t, PairsKept> tags{};
    int count = 0;
    for (int i = 0; i < KeyCount; ++i) {
        const uint16_t tag = static_cast<uint16_t>(Keys[static_cast<size_t>(i)] >> 16);
        if (std::find(tags.begin(), tags.begin() + count, tag) == tags.begin() + count)
            tags[static_cast<size_t>(count++)] = tag;
    }
    return static_cast<uint32_t>(count);
}

int TSlowTier::TEntry::FirstPorts(uint16_t *out, int count) const
{
    // The caller's out must hold count ports. Each port is checked against those already written,
    // so repeats keep only their first place.
    int found = 0;
    for (int i = 0; i < KeyCount && found < count; ++i) {
        const uint16_t port = static_cast<uint16_t>(Keys[static_cast<size_t>(i)]);
        if (std::find(out, out + found, port) == out + found)
            out[found++] = port;
    }
    return found;
}

const TSlowTier::TEntry &TSlowTier::Empty()
{
    // Copied from a constant: a temporary built on the stack first costs a
    // stalled copy per entry replaced.
    static const TEntry empty{};
    return empty;
}

// All three tables are sized once and never resized, so pointers into entries_ stay valid for the
// tier's life.
TSlowTier::TSlowTier(uint64_t seed) : seed_(seed), entries_(MaxEntries), tags_(MaxEntries), ranks_(MaxEntries) {}

size_t TSlowTier::BucketOf(const TSensorAddress &source, uint32_t &tag) const
{
    const uint64_t hash = source.Hash(seed_);
    // Bucket index times Ways gives the bucket's first slot: a hash whose value modulo 256 is 3
    // selects slots 48 to 63.
    tag = static_cast<uint32_t>(hash >> 32) | 1; // never 0, the free mark
    return static_cast<size_t>(hash % Buckets) * Ways;
}

TSlowTier::TEntry *TSlowTier::FindIn(size_t first, uint32_t tag, const TSensorAddress &source)
{
    // Only a slot whose tag matches has its entry read; the address compare settles two sources
    // that share a tag.
    for (size_t i = first; i < first + Ways; ++i)
        if (tags_[i] == tag && entries_[i].Source == source)
            return &entries_[i];
    return nullptr;
}

TSlowTier::TEntry *TSlowTier::Find(const TSensorAddress &source)
{
    uint32_t tag = 0;
    const size_t first = BucketOf(source, tag);
    return FindIn(first, tag, source);
}

void TSlowTier::Free(TEntry &entry)
{
    // A zero tag makes the slot unfindable, and a zero rank makes it the first slot Merge takes.
    entry = Empty();
    const size_t index = static_cast<size_t>(&entry - entries_.data());
    tags_[index] = 0;
    ranks_[index] = 0;
}

void TSlowTier::MarkReported(TEntry &entry)
{
    entry.Reported = true;
    // Setting Reported raises bit 62 of the rank, which Merge reads to refuse eviction.
    ranks_[static_cast<size_t>(&entry - entries_.data())] = KeepRank(entry);
}

uint64_t TSlowTier::KeepRank(const TEntry &e)
{
    // Free first; then unreported before reported, the lightest, the fewest
    // returns, and the newest: what came first and comes back stays.
    if (!e.Used)
        return 0;
    // Layout: bit 63 used, bit 62 reported, bits 42 to 61 weight (clamped to 20 bits), bits 34 to
    // 41 returns, bits 0 to 33 the inverted LastMs in 64 ms steps. An older LastMs therefore ranks
    // higher and stays.
    const uint64_t weight = static_cast<uint64_t>(std::clamp<int64_t>(e.Weight, 0, 0xFFFFF));
    const uint64_t returns = std::min<uint64_t>(e.Returns, 0xFF);
    const uint64_t age = static_cast<uint64_t>(std::clamp<int64_t>(e.LastMs, 0, int64_t{0xFFFFFFFFFF}));
    return uint64_t{1} << 63 | uint64_t{e.Reported} << 62 | weight << 42 | returns << 34 |
           ((0xFFFFFFFFFF - age) >> 6 & 0x3FFFFFFFF);
}

TSlowTier::TEntry *TSlowTier::Merge(const TSensorAddress &source, const TSensorAddress &destination, uint16_t classes,
                                    const uint32_t *keys, int keyCount, int privilegedWeight, int otherWeight,
                                    int64_t firstMs, int64_t nowMs)
{
    uint32_t tag = 0;
    const size_t first = BucketOf(source, tag);
    TEntry *entry = FindIn(first, tag, source);
    if (!entry) {
        // The lowest rank gives way, the first of equals; none is below a free entry.
        size_t lowest = first;
        // Ties keep the earlier slot because the compare is strict. The scan stops at the first
        // free slot, since nothing ranks below zero.
        for (size_t i = first; i < first + Ways; ++i) {
            assert(ranks_[i] == KeepRank(entries_[i]));
            if (ranks_[i] < ranks_[lowest])
                lowest = i;
            if (ranks_[lowest] == 0)
                break;
        }
        // Never give up a reported slow scan for a newcomer: its closing line
        // is owed. The rank says so (its two top bits: used, reported).
        if (ranks_[lowest] >> 62 == 3)
            return nullptr;
        // The new entry takes the bucket's tag only after its fields are set. The Returns
        // increment below makes a fresh entry start at 1.
        entry = &entries_[lowest];
        *entry = Empty();
        entry->Used = true;
        entry->Source = source;
        entry->Destination = destination;
        entry->FirstMs = firstMs;
        entry->LastMs = nowMs;
        tags_[static_cast<size_t>(entry - entries_.data())] = tag;
    }
    ++entry->Returns;
    entry->Classes |= classes;
    // Keys are checked for repeats only against the kept ones. LastMs and Dirty change only when a
    // key is added, so a merge of known pairs leaves them as they were.
    for (int k = 0; k < keyCount; ++k) {
        const uint32_t key = keys[k];
        const auto kept = entry->Keys.begin() + entry->KeyCount;
        if (std::find(entry->Keys.begin(), kept, key) != kept)
            continue;
        if (entry->KeyCount < PairsKept)
            entry->Keys[static_cast<size_t>(entry->KeyCount++)] = key;
        else
            ++entry->ExtraPairs;
        entry->Weight += static_cast<uint16_t>(key) < 1024 ? privilegedWeight : otherWeight;
        entry->LastMs = nowMs;
        entry->Dirty = true;
    }
    // The rank is refreshed after every field has changed; the assert in the eviction loop checks
    // that ranks_ stays in step.
    ranks_[static_cast<size_t>(entry - entries_.data())] = KeepRank(*entry);
    return entry;
}

int TSlowTier::Used() const
{
    // Scans all MaxEntries slots.
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const TEntry &e) { return e.Used; }));
}
