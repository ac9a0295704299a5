#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sensor/TSensorAddress.h"

// The sources that touched this machine in one interval without reaching
// the scan threshold: what a collector needs to find a sweep that sends one
// probe to each of many machines, which no single machine reports. Fixed in
// size when made: past its limit a new source is only counted, so a flood of
// spoofed sources costs a count, never memory.
class TProbeDigest {
public:
    // The most sources one interval's digest may list.
    static constexpr int MaxSources = 1024;
    // Ports listed per source, in the order they were first touched.
    static constexpr int MaxPorts = 8;

    struct TEntry {
        TSensorAddress Source;
        TSensorAddress Destination; // the first address of ours it touched
        uint16_t Classes = 0;       // the correlator's probe classes
        uint32_t PortCount = 0;
        std::array<uint16_t, MaxPorts> Ports{};
        int PortsKept = 0;
        int64_t FirstMs = 0;
        int64_t LastMs = 0;
        bool Reported = false; // it crossed the threshold after all
    };

    // limit: sources listed per interval (brought into 1..MaxSources).
    TProbeDigest(int limit, uint64_t seed);

    // One probe of a source below the threshold. portNew: the port is new to
    // the source's record, so it counts once listed ports ran out.
    void Note(const TSensorAddress &source, const TSensorAddress &destination, bool portKnown, uint16_t port,
              bool portNew, uint16_t classes, int64_t nowMs);
    // The source went on to be reported as a scan: it leaves the digest.
    void Drop(const TSensorAddress &source);
    // The interval's sources in the order first seen.
    const std::vector<TEntry> &Entries() const { return entries_; }
    // Probes this interval from sources that did not fit.
    uint32_t Omitted() const { return omitted_; }
    // Starts the next interval.
    void Clear();
    // Bytes of the tables, all allocated when made.
    static size_t MemoryBytes(int limit);

private:
    static size_t SlotsFor(int limit);
    TEntry *Find(const TSensorAddress &source, size_t &slot);

    int limit_;
    uint64_t seed_;
    std::vector<TEntry> entries_;
    // Open addressing over entries_, at most half full: index + 1, 0 empty.
    std::vector<uint16_t> slots_;
    uint32_t omitted_ = 0;
};
