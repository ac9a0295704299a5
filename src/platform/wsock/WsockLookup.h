#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wsock::detail {

// One asynchronous look-up's question and its answer, independent of any
// caller's buffer, so answers can be shared and cached.
struct LookupQuery {
    enum class Kind { HostByName, HostByAddr, ServByName, ServByPort };
    Kind kind = Kind::HostByName;
    std::string name;  // host or service name
    uint32_t addr = 0; // network order (HostByAddr)
    uint16_t port = 0; // network order (ServByPort)
    std::string proto; // lower case; empty = any (service look-ups)

    // Identifies the question for the cache and for coalescing equal questions.
    std::string Key() const;
};

struct LookupResult {
    int error = 0; // 0 or 11001-11004
    std::string name;
    std::vector<uint32_t> addresses; // network order (host entries)
    uint16_t port = 0;               // network order (service entries)
    std::string proto;
    bool host = true; // host entry or service entry
};

// Asks the system resolver; blocks, so it runs on a worker thread.
LookupResult ResolveLookup(const LookupQuery &query);

// Bytes the answer takes in a caller's buffer as a host or service entry.
int LookupBufferSize(const LookupResult &result);
// Lays the answer out in buf, which must hold LookupBufferSize bytes and be
// aligned for pointers; every pointer written points inside buf.
void WriteLookupBuffer(const LookupResult &result, char *buf);

} // namespace wsock::detail
