/*
 * Queues scan events under one mutex; Push and Flush both end in FlushLocked, which turns counted
 * losses into one Suppressed event and sends from the front until the socket is full or broken.
 */
#include "helper/TEventOutbox.h"

#include <cerrno>

#include "sensor/TSensorWire.h"

void TEventOutbox::Push(const TScanEvent &event)
{
    const std::lock_guard lock(mutex_);
    using Phase = TScanEvent::TPhase;
    if (event.Phase == Phase::Updated) {
        for (TScanEvent &waiting : pending_) {
            // The newer update takes the waiting one's place, so a scan never holds two updates.
            if (waiting.Id == event.Id && waiting.Phase == Phase::Updated) {
                waiting = event;
                FlushLocked();
                return;
            }
        }
    }
    // Probed events are dropped once 128 of 256 slots are taken.
    if (event.Phase == Phase::Probed && pending_.size() >= MaxPending / 2) {
        // The digest is the least urgent: it never takes the room scans need.
    } else if (pending_.size() >= MaxPending) {
        // The program is not keeping up: count what goes unreported rather
        // than queue without bound.
        if (event.Phase == Phase::Started)
            ++lostStarts_;
        else if (event.Phase == Phase::Suppressed)
            lostStarts_ += event.Count;
    } else {
        pending_.push_back(event);
    }
    FlushLocked();
}

bool TEventOutbox::Flush()
{
    const std::lock_guard lock(mutex_);
    return FlushLocked();
}

size_t TEventOutbox::Pending() const
{
    const std::lock_guard lock(mutex_);
    return pending_.size();
}

bool TEventOutbox::FlushLocked()
{
    if (lostStarts_ > 0 && pending_.size() < MaxPending) {
        TScanEvent summary;
        summary.Phase = TScanEvent::TPhase::Suppressed;
        summary.Count = lostStarts_;
        lostStarts_ = 0;
        pending_.push_back(summary);
    }
    while (!broken_ && !pending_.empty()) {
        if (!helperwire::Send(socket_, TSensorWire::EncodeEvent(pending_.front()), -1, false)) {
            // These only mean the socket is full for now; any other error marks it broken for
            // good.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
                broken_ = true;
            break;
        }
        pending_.pop_front();
    }
    return !broken_;
}
