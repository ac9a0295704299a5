#include "sensor/TReplyTracker.h"

TReplyTracker::TReplyTracker(uint64_t seed) : seed_(seed), flows_(Buckets * Ways) {}

size_t TReplyTracker::MemoryBytes()
{
    return sizeof(TReplyTracker) + Buckets * Ways * sizeof(TFlow);
}

size_t TReplyTracker::BucketOf(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort,
                               uint16_t localPort) const
{
    const uint64_t extra = static_cast<uint64_t>(protocol) << 32 | static_cast<uint64_t>(remotePort) << 16 | localPort;
    return static_cast<size_t>(remote.Hash(seed_, extra) % Buckets) * Ways;
}

void TReplyTracker::NoteSent(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort, uint16_t localPort,
                             int64_t nowMs)
{
    const size_t first = BucketOf(protocol, remote, remotePort, localPort);
    TFlow *victim = &flows_[first];
    for (size_t i = first; i < first + Ways; ++i) {
        TFlow &flow = flows_[i];
        if (flow.Used && flow.Protocol == protocol && flow.RemotePort == remotePort && flow.LocalPort == localPort &&
            flow.Remote == remote) {
            flow.LastMs = nowMs;
            return;
        }
        if (!flow.Used || (victim->Used && flow.LastMs < victim->LastMs))
            victim = &flow;
    }
    *victim = TFlow{remote, remotePort, localPort, protocol, true, nowMs};
}

bool TReplyTracker::IsReply(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort,
                            uint16_t localPort) const
{
    const size_t first = BucketOf(protocol, remote, remotePort, localPort);
    for (size_t i = first; i < first + Ways; ++i) {
        const TFlow &flow = flows_[i];
        if (flow.Used && flow.Protocol == protocol && flow.RemotePort == remotePort && flow.LocalPort == localPort &&
            flow.Remote == remote)
            return true;
    }
    return false;
}
