#include "app/FloodLines.h"

namespace {

// Past this many connections the table drops those whose interval is over.
constexpr size_t PruneAbove = 1024;

} // namespace

std::chrono::steady_clock::time_point TFloodLines::Now() const
{
    return Clock ? Clock() : std::chrono::steady_clock::now();
}

bool TFloodLines::Allow(const void *connection)
{
    const auto now = Now();
    TEntry &entry = entries_[connection];
    if (entry.Last && now - *entry.Last < Interval)
        return false;
    entry.Last = now;
    Prune(now);
    return true;
}

void TFloodLines::Note(const void *connection, const TScanSource &source)
{
    Prune(Now());
    entries_[connection] = TEntry{std::nullopt, source};
}

const TScanSource *TFloodLines::SourceOf(const void *connection) const
{
    const auto it = entries_.find(connection);
    return it != entries_.end() && it->second.Source ? &*it->second.Source : nullptr;
}

void TFloodLines::Forget(const void *connection)
{
    entries_.erase(connection);
}

void TFloodLines::Prune(std::chrono::steady_clock::time_point now)
{
    // Connections that closed unseen must not grow the table without bound;
    // a quiet one dropped here only loses its name on a later line.
    if (entries_.size() > PruneAbove)
        std::erase_if(entries_,
                      [&](const auto &entry) { return !entry.second.Last || now - *entry.second.Last >= Interval; });
}
