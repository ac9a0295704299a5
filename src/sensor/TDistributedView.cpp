/*
 * Gathers closed-port probes into one candidate scan. Note adds each source to an open-addressing
 * hash set and each port to a bitmap, returns Start once both counts reach the caller's
 * thresholds, and returns Update whenever a new source or port arrives after that. Before
 * reporting, the window runs from the first probe and an expired view is reset; after reporting,
 * it runs from the last probe and expiry means End.
 */
#include "sensor/TDistributedView.h"

#include <algorithm>

TDistributedView::TDistributedView(uint64_t seed) : seed_(seed), ports_(1024), sources_(SourceSlots) {}

void TDistributedView::Reset()
{
    std::fill(ports_.begin(), ports_.end(), 0);
    std::fill(sources_.begin(), sources_.end(), 0);
    active_ = reported_ = dirty_ = false;
    id_ = 0;
    classes_ = 0;
    sourceCount_ = portCount_ = 0;
    sampleCount_ = firstPortCount_ = 0;
}

bool TDistributedView::AddSource(const TSensorAddress &source)
{
    // Setting the low bit keeps every key nonzero, so a stored key never looks like a free slot.
    const uint64_t key = source.Hash(seed_) | 1; // never 0, the free mark
    // Past MaxSources (1536 of 2048 slots) nothing more is stored, which keeps probe chains short,
    // and each further source counts as new, repeats included.
    if (sourceCount_ >= static_cast<uint32_t>(MaxSources))
        return true; // full: count it, the scan is plain enough by now
    for (size_t i = key % SourceSlots, probes = 0; probes < SourceSlots; i = (i + 1) % SourceSlots, ++probes) {
        if (sources_[i] == key)
            return false;
        if (sources_[i] == 0) {
            sources_[i] = key;
            return true;
        }
    }
    return true;
}

TDistributedView::TAction TDistributedView::Note(const TSensorAddress &source, const TSensorAddress &destination,
                                                 uint16_t port, uint16_t classes, int sources, int ports,
                                                 int64_t windowMs, int64_t nowMs)
{
    TAction ended = TAction::None;
    // With windowMs 60000 and nothing reported yet, a first probe at 0 and another at 60001 reset
    // the view, so the second probe starts it afresh.
    if (active_ && nowMs - (reported_ ? lastMs_ : firstMs_) > windowMs) {
        // An unreported window that ran out starts again; a reported scan
        // that went quiet is over.
        ended = reported_ ? TAction::End : TAction::None;
        if (!reported_)
            Reset();
    }
    if (ended == TAction::End)
        return ended;
    if (!active_) {
        active_ = true;
        firstMs_ = nowMs;
        destination_ = destination;
    }
    lastMs_ = nowMs;
    if (AddSource(source)) {
        ++sourceCount_;
        if (sampleCount_ < TScanEvent::MaxSampleSources)
            samples_[static_cast<size_t>(sampleCount_++)] = source;
        dirty_ = true;
    }
    // port >> 6 picks one of 1024 words and port & 63 the bit within it: port 443 is word 6, bit
    // 59.
    uint64_t &word = ports_[port >> 6];
    const uint64_t bit = uint64_t{1} << (port & 63);
    if (!(word & bit)) {
        word |= bit;
        ++portCount_;
        if (firstPortCount_ < TScanEvent::MaxFirstPorts)
            firstPorts_[static_cast<size_t>(firstPortCount_++)] = port;
        dirty_ = true;
    }
    classes_ |= classes;
    // Start clears dirty_, so the first Update waits for a source or port that arrives after it.
    if (!reported_ && sourceCount_ >= static_cast<uint32_t>(sources) && portCount_ >= static_cast<uint32_t>(ports)) {
        reported_ = true;
        dirty_ = false;
        return TAction::Start;
    }
    if (reported_ && dirty_) {
        dirty_ = false;
        return TAction::Update;
    }
    return TAction::None;
}

TDistributedView::TAction TDistributedView::Tick(int64_t windowMs, int64_t nowMs)
{
    if (!active_ || nowMs - (reported_ ? lastMs_ : firstMs_) <= windowMs)
        return TAction::None;
    if (reported_)
        return TAction::End;
    Reset();
    return TAction::None;
}

void TDistributedView::Describe(TScanEvent &e) const
{
    e.Shape = TScanEvent::TShape::Distributed;
    e.Source = samples_[0];
    e.Destination = destination_;
    e.SourceCount = sourceCount_;
    e.Sources = samples_;
    e.SourceSampleCount = sampleCount_;
    e.PortCount = portCount_;
    e.FirstPorts = firstPorts_;
    e.FirstPortCount = firstPortCount_;
    e.FirstMs = firstMs_;
    e.LastMs = lastMs_;
}
