#include "platform/wsock/WsockLookupCache.h"

namespace wsock::detail {

std::shared_ptr<const LookupResult> WsockLookupCache::Find(const std::string &key, Clock::time_point now)
{
    const auto it = entries.find(key);
    if (it == entries.end())
        return nullptr;
    if (now >= it->second.expires) {
        Erase(it);
        return nullptr;
    }
    return it->second.result;
}

void WsockLookupCache::Put(const std::string &key, std::shared_ptr<const LookupResult> result, Clock::time_point now)
{
    if (const auto it = entries.find(key); it != entries.end())
        Erase(it);
    while (entries.size() >= kCapacity)
        Erase(entries.find(oldestFirst.front()));
    oldestFirst.push_back(key);
    entries.emplace(key, Entry{std::move(result), now + kLifetime, std::prev(oldestFirst.end())});
}

void WsockLookupCache::Clear()
{
    entries.clear();
    oldestFirst.clear();
}

void WsockLookupCache::Erase(std::unordered_map<std::string, Entry>::iterator it)
{
    oldestFirst.erase(it->second.age);
    entries.erase(it);
}

} // namespace wsock::detail
