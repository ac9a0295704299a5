#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>

#include "app/ScanSource.h"

// Lets at most one flood line per connection through per interval, so a peer
// that trickles bytes writes one line a second, not one per byte; and keeps
// who is behind each connection, as its accept found out, for those lines.
class TFloodLines {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    std::chrono::milliseconds Interval{1000};
    // The clock intervals are measured with (tests step it).
    TClock Clock;

    // True when a line for this connection may be written now.
    bool Allow(const void *connection);
    // A new connection and who is behind it.
    void Note(const void *connection, const TScanSource &source);
    // Who is behind connection; null when it was never noted (or was pruned).
    const TScanSource *SourceOf(const void *connection) const;
    // The connection is closed: its handle may be reused.
    void Forget(const void *connection);
    qsizetype Count() const { return qsizetype(entries_.size()); }

private:
    struct TEntry {
        std::optional<std::chrono::steady_clock::time_point> Last;
        std::optional<TScanSource> Source;
    };

    std::chrono::steady_clock::time_point Now() const;
    void Prune(std::chrono::steady_clock::time_point now);

    std::unordered_map<const void *, TEntry> entries_;
};
