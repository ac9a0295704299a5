#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "sensor/TScanEvent.h"

// Scan events on their way from the capture thread to the program. Sending
// never blocks the capture: what the program's socket does not take at once
// waits here, within MaxPending; an update replaces its scan's waiting update,
// and new scans beyond the bound become one count of suppressed sources.
// The probe digest's entries are dropped first, once half the bound waits.
class TEventOutbox {
public:
    static constexpr size_t MaxPending = 256;

    explicit TEventOutbox(int socket) : socket_(socket) {}

    // Any thread: queues the event and sends what the socket takes.
    void Push(const TScanEvent &event);
    // Sends what waits; false once the program's end is gone.
    bool Flush();
    size_t Pending() const;

private:
    bool FlushLocked();

    const int socket_;
    mutable std::mutex mutex_;
    std::deque<TScanEvent> pending_;
    uint32_t lostStarts_ = 0;
    bool broken_ = false;
};
