#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sensor/TScanEvent.h"
#include "sensor/TSensorAddress.h"

// One global view of probes that found closed ports (this machine answered
// them with a reset) from sources that each stayed below the threshold: many
// such sources touching many ports within a short window are one distributed
// scan. Fixed size: a port bitmap (8 KB) and a set of up to MaxSources
// source hashes (16 KB); past that, sources are still counted but may be
// counted twice.
class TDistributedView {
public:
    static constexpr int SourceSlots = 2048;
    static constexpr int MaxSources = SourceSlots * 3 / 4;

    enum class TAction { None, Start, Update, End };

    explicit TDistributedView(uint64_t seed);

    // A probe from source to our port was answered as closed; classes are
    // the correlator's probe classes of that source. On End the caller posts
    // the end, closes the view and notes the probe again.
    TAction Note(const TSensorAddress &source, const TSensorAddress &destination, uint16_t port, uint16_t classes,
                 int sources, int ports, int64_t windowMs, int64_t nowMs);
    // End when quiet for the window; Start/Update never come from here.
    TAction Tick(int64_t windowMs, int64_t nowMs);
    // Forgets the scan (after its end was posted).
    void Close() { Reset(); }
    // The scan as an event (kind and id are the caller's).
    void Describe(TScanEvent &event) const;
    uint16_t Classes() const { return classes_; }
    bool Reported() const { return reported_; }
    uint64_t &Id() { return id_; }
    int64_t &LastPostMs() { return lastPostMs_; }

private:
    void Reset();
    bool AddSource(const TSensorAddress &source);

    uint64_t seed_;
    bool active_ = false;
    bool reported_ = false;
    bool dirty_ = false;
    uint64_t id_ = 0;
    int64_t firstMs_ = 0;
    int64_t lastMs_ = 0;
    int64_t lastPostMs_ = 0;
    uint16_t classes_ = 0;
    uint32_t sourceCount_ = 0;
    uint32_t portCount_ = 0;
    TSensorAddress destination_;
    std::array<TSensorAddress, TScanEvent::MaxSampleSources> samples_{};
    int sampleCount_ = 0;
    std::array<uint16_t, TScanEvent::MaxFirstPorts> firstPorts_{};
    int firstPortCount_ = 0;
    std::vector<uint64_t> ports_;   // bitmap of 65,536 ports
    std::vector<uint64_t> sources_; // open addressing, 0 = free
};
