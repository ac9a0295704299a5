#include "app/ListenerPeers.h"

void TListenerPeers::Note(const TSensorAddress &peer, int64_t nowMs)
{
    const auto known = last_.find(peer);
    if (known != last_.end() && known->second >= nowMs)
        return; // noted already at this time: one entry is enough
    // The order list holds one entry per noting: when it reaches twice the
    // capacity, the entries of peers noted again since go, and only then, or
    // for a new peer when the map is full, does the oldest peer give way.
    if (order_.size() >= 2 * Capacity)
        Compact();
    while (last_.size() >= Capacity && !last_.count(peer))
        DropOldest();
    last_[peer] = nowMs;
    order_.push_back({peer, nowMs});
}

bool TListenerPeers::ReportedSince(const TSensorAddress &peer, int64_t sinceMs) const
{
    const auto it = last_.find(peer);
    return it != last_.end() && it->second >= sinceMs;
}

void TListenerPeers::ForgetBefore(int64_t beforeMs)
{
    while (!order_.empty() && order_.front().Ms < beforeMs)
        DropOldest();
}

void TListenerPeers::DropOldest()
{
    const TNoted oldest = order_.front();
    order_.pop_front();
    const auto it = last_.find(oldest.Peer);
    if (it != last_.end() && it->second == oldest.Ms)
        last_.erase(it);
}

void TListenerPeers::Compact()
{
    std::deque<TNoted> current;
    for (const TNoted &noted : order_) {
        const auto it = last_.find(noted.Peer);
        if (it != last_.end() && it->second == noted.Ms)
            current.push_back(noted);
    }
    order_.swap(current);
}
