#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "sensor/TSensorAddress.h"

// The peers our listeners reported lately, so that the packet sensor never
// reports the same scan a second time, even during a flood of connections
// from many addresses. Fixed capacity: beyond it the oldest peer gives way,
// and one older than the sensor could still be reporting is of no use.
class TListenerPeers {
public:
    // Enough for a connection flood at tens of thousands of new addresses per
    // second over the sensor's port window (about 4 MB when full).
    static constexpr size_t Capacity = 65536;

    // Peer reported at nowMs (any clock, the same for all calls).
    void Note(const TSensorAddress &peer, int64_t nowMs);
    // True when the peer was reported at or after sinceMs.
    bool ReportedSince(const TSensorAddress &peer, int64_t sinceMs) const;
    // Forgets every peer reported before beforeMs.
    void ForgetBefore(int64_t beforeMs);
    size_t Size() const { return last_.size(); }

private:
    struct THash {
        size_t operator()(const TSensorAddress &address) const { return address.Hash(0x6861726269); }
    };
    struct TNoted {
        TSensorAddress Peer;
        int64_t Ms;
    };
    void DropOldest();
    void Compact();

    std::unordered_map<TSensorAddress, int64_t, THash> last_;
    // In the order noted; a peer noted again appears again, and only its
    // newest entry still matches last_.
    std::deque<TNoted> order_;
};
