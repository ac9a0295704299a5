/*
 * Keeps a bounded list of sources with an open-addressed index over it. Find hashes a source with
 * the seed and probes linearly through slots_. Note appends a new source at the empty slot where
 * Find stopped, then updates that source's record. Clear empties both structures for the next
 * interval. Entries are never removed within an interval; Drop only marks them Reported.
 */
#include "sensor/TProbeDigest.h"

#include <algorithm>

size_t TProbeDigest::SlotsFor(int limit)
{
    // The result is the smallest power of two, at least 16, that is no less than twice the limit:
    // 100 gives 256 and 1024 gives 2048. The mask in Find relies on the power of two, and a table
    // at most half full guarantees a probe reaches an empty slot.
    size_t slots = 16;
    while (slots < static_cast<size_t>(limit) * 2)
        slots *= 2;
    return slots;
}

TProbeDigest::TProbeDigest(int limit, uint64_t seed)
    : limit_(std::clamp(limit, 1, MaxSources)), seed_(seed), slots_(SlotsFor(limit_), 0)
{
    entries_.reserve(static_cast<size_t>(limit_));
}

size_t TProbeDigest::MemoryBytes(int limit)
{
    const int kept = std::clamp(limit, 1, MaxSources);
    return static_cast<size_t>(kept) * sizeof(TEntry) + SlotsFor(kept) * sizeof(uint16_t);
}

TProbeDigest::TEntry *TProbeDigest::Find(const TSensorAddress &source, size_t &slot)
{
    const size_t mask = slots_.size() - 1;
    // The seeded hash keeps a peer from lining its addresses up in one run.
    for (slot = source.Hash(seed_) & mask;; slot = (slot + 1) & mask) {
        const uint16_t index = slots_[slot];
        if (index == 0)
            return nullptr;
        TEntry &entry = entries_[index - 1u];
        if (entry.Source == source)
            return &entry;
    }
}

void TProbeDigest::Note(const TSensorAddress &source, const TSensorAddress &destination, bool portKnown, uint16_t port,
                        bool portNew, uint16_t classes, int64_t nowMs)
{
    size_t slot = 0;
    TEntry *entry = Find(source, slot);
    if (!entry) {
        // At the limit, a new source only raises omitted_, while known sources still update.
        if (entries_.size() >= static_cast<size_t>(limit_)) {
            ++omitted_;
            return;
        }
        entries_.push_back(TEntry{});
        // The slot stores the position plus one, so zero keeps meaning empty.
        slots_[slot] = static_cast<uint16_t>(entries_.size());
        entry = &entries_.back();
        entry->Source = source;
        entry->Destination = destination;
        entry->FirstMs = nowMs;
    }
    entry->LastMs = nowMs;
    entry->Classes |= classes;
    if (!portKnown)
        return;
    const auto listed = entry->Ports.begin() + entry->PortsKept;
    // A port already listed is not counted twice.
    if (std::find(entry->Ports.begin(), listed, port) != listed)
        return;
    if (entry->PortsKept < MaxPorts) {
        entry->Ports[static_cast<size_t>(entry->PortsKept++)] = port;
        ++entry->PortCount;
    } else if (portNew) {
        ++entry->PortCount;
    }
}

void TProbeDigest::Drop(const TSensorAddress &source)
{
    size_t slot = 0;
    if (TEntry *entry = Find(source, slot))
        entry->Reported = true;
}

void TProbeDigest::Clear()
{
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), uint16_t{0});
    omitted_ = 0;
}
