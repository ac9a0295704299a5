/*
 * Answers are kept by key in a hash map beside a list of keys, oldest first, and each entry holds
 * its own list node so Erase drops both together. An expired entry is removed only when Find comes
 * across it.
 */
#include "platform/wsock/WsockLookupCache.h"

namespace wsock::detail {

std::shared_ptr<const LookupResult> WsockLookupCache::Find(const std::string &key, Clock::time_point now)
{
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    if (now >= it->second.expires) {
        Erase(it);
        return nullptr;
    }
    return it->second.result;
}

void WsockLookupCache::Put(const std::string &key, std::shared_ptr<const LookupResult> result, Clock::time_point now)
{
    if (const auto it = entries_.find(key); it != entries_.end())
        Erase(it);
    // At capacity the key put longest ago goes first, whether or not it has expired.
    while (entries_.size() >= kCapacity)
        Erase(entries_.find(oldestFirst_.front()));
    oldestFirst_.push_back(key);
    entries_.emplace(key, Entry{std::move(result), now + kLifetime, std::prev(oldestFirst_.end())});
}

void WsockLookupCache::Clear()
{
    entries_.clear();
    oldestFirst_.clear();
}

void WsockLookupCache::Erase(std::unordered_map<std::string, Entry>::iterator it)
{
    oldestFirst_.erase(it->second.age);
    entries_.erase(it);
}

} // namespace wsock::detail
