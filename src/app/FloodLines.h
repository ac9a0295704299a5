#pragma once

#include <chrono>
#include <functional>
#include <unordered_map>

// Lets at most one flood line per connection through per interval, so a peer
// that trickles bytes writes one line a second, not one per byte.
class TFloodLines {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    std::chrono::milliseconds Interval{1000};
    // The clock intervals are measured with (tests step it).
    TClock Clock;

    // True when a line for this connection may be written now.
    bool Allow(const void *connection);

private:
    std::unordered_map<const void *, std::chrono::steady_clock::time_point> last_;
};
