#include "app/FloodLines.h"

namespace {

// Past this many connections the table drops those whose interval is over.
constexpr size_t PruneAbove = 1024;

} // namespace

bool TFloodLines::Allow(const void *connection)
{
    const auto now = Clock ? Clock() : std::chrono::steady_clock::now();
    const auto it = last_.find(connection);
    if (it != last_.end() && now - it->second < Interval)
        return false;
    last_[connection] = now;
    if (last_.size() > PruneAbove)
        std::erase_if(last_, [&](const auto &entry) { return now - entry.second >= Interval; });
    return true;
}
