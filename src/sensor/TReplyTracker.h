#pragma once

#include <cstdint>
#include <vector>

#include "sensor/TSensorAddress.h"

// The conversations this machine opened (its own SYNs and UDP datagrams), so
// that the answers to them never count as probes: a server we connected to
// or a name server answering us is not scanning us. Fixed size; the least
// recently used flow of a bucket makes room for a new one.
class TReplyTracker {
public:
    // 16,384 flows of 32 bytes and 4-byte tags (576 KB): a busy desktop's look-ups and
    // connections of the last minutes.
    static constexpr int Buckets = 2048;
    static constexpr int Ways = 8;

    explicit TReplyTracker(uint64_t seed);
    // Bytes of its table, made in the constructor.
    static size_t MemoryBytes();

    // We sent protocol from localPort to remote:remotePort.
    void NoteSent(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort, uint16_t localPort,
                  int64_t nowMs);
    // True when remote:remotePort -> localPort answers something we sent.
    bool IsReply(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort, uint16_t localPort) const;

private:
    struct TFlow {
        TSensorAddress Remote;
        uint16_t RemotePort = 0;
        uint16_t LocalPort = 0;
        uint8_t Protocol = 0;
        bool Used = false;
        int64_t LastMs = 0;
    };
    // The first flow of the bucket, and the flow's tag there.
    size_t BucketOf(uint8_t protocol, const TSensorAddress &remote, uint16_t remotePort, uint16_t localPort,
                    uint32_t &tag) const;

    uint64_t seed_;
    std::vector<TFlow> flows_; // Buckets * Ways, made once
    // A tag per flow (0 when free), a bucket's in 32 bytes: a look-up reads
    // only the flows whose tag matches.
    std::vector<uint32_t> tags_;
};
