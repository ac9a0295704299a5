/*
 * Holds a fixed set-associative table of flows this machine started. BucketOf hashes protocol,
 * remote address and both ports with the seed into one of Buckets groups of Ways consecutive
 * slots, along with a 32-bit tag. NoteSent refreshes or replaces a slot in that group. IsReply
 * compares tags first and checks the full key only when a tag matches.
 */
#include "sensor/TReplyTracker.h"

TReplyTracker::TReplyTracker(uint64_t seed) : seed_(seed), flows_(Buckets * Ways), tags_(Buckets * Ways) {}

size_t TReplyTracker::MemoryBytes()
{
    return sizeof(TReplyTracker) + Buckets * Ways * (sizeof(TFlow) + sizeof(uint32_t));
}

size_t TReplyTracker::BucketOf(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort, uint16_t localPort,
                               uint32_t &tag) const
{
    const uint64_t extra = static_cast<uint64_t>(protocol) << 32 | static_cast<uint64_t>(remotePort) << 16 | localPort;
    const uint64_t hash = remote.Hash(seed_, extra);
    // Setting the low bit keeps every tag nonzero, so a tag of 0 can mark a free slot.
    tag = static_cast<uint32_t>(hash >> 32) | 1; // never 0, the free mark
    // Example: a hash whose remainder is 5 uses flows 40 to 47.
    return static_cast<size_t>(hash % Buckets) * Ways;
}

void TReplyTracker::NoteSent(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort, uint16_t localPort,
                             int64_t nowMs)
{
    uint32_t tag = 0;
    const size_t first = BucketOf(protocol, remote, remotePort, localPort, tag);
    TFlow *victim = &flows_[first];
    for (size_t i = first; i < first + Ways; ++i) {
        TFlow &flow = flows_[i];
        if (tags_[i] == tag && flow.Protocol == protocol && flow.RemotePort == remotePort &&
            flow.LocalPort == localPort && flow.Remote == remote) {
            flow.LastMs = nowMs;
            return;
        }
        // A free slot is taken before any used one; otherwise the flow with the oldest LastMs is
        // overwritten.
        if (!flow.Used || (victim->Used && flow.LastMs < victim->LastMs))
            victim = &flow;
    }
    *victim = TFlow{remote, remotePort, localPort, protocol, true, nowMs};
    // The tag is written at the same index as the flow it belongs to.
    tags_[static_cast<size_t>(victim - flows_.data())] = tag;
}

bool TReplyTracker::IsReply(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort,
                            uint16_t localPort) const
{
    uint32_t tag = 0;
    const size_t first = BucketOf(protocol, remote, remotePort, localPort, tag);
    for (size_t i = first; i < first + Ways; ++i) {
        if (tags_[i] != tag)
            continue;
        const TFlow &flow = flows_[i];
        if (flow.Protocol == protocol && flow.RemotePort == remotePort && flow.LocalPort == localPort &&
            flow.Remote == remote)
            return true;
    }
    return false;
}
