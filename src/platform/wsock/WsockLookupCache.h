#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/wsock/WsockLookup.h"

namespace wsock::detail {

// Recent look-up answers (failures too), like the system resolver's own
// cache: a scan of many ports from one address costs one look-up. Bounded;
// the oldest answer goes first. GUI thread only.
class WsockLookupCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kLifetime{5};
    static constexpr size_t kCapacity = 4096;

    std::shared_ptr<const LookupResult> Find(const std::string &key, Clock::time_point now = Clock::now());
    void Put(const std::string &key, std::shared_ptr<const LookupResult> result, Clock::time_point now = Clock::now());
    void Clear();
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        std::shared_ptr<const LookupResult> result;
        Clock::time_point expires;
        std::list<std::string>::iterator age;
    };
    void Erase(std::unordered_map<std::string, Entry>::iterator it);

    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> oldestFirst_;
};

} // namespace wsock::detail
