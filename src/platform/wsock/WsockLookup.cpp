/*
 * Answers the four look-up kinds synchronously with the system resolver and lays each answer out
 * as a hostent or servent in a caller's buffer. ResolveLookup picks the query function by kind and
 * returns a LookupResult that carries either an error code or the name, addresses, port and
 * protocol. LookupBufferSize gives the number of bytes that layout needs, and WriteLookupBuffer
 * fills a buffer that must be at least that large and pointer-aligned. Key turns each query into a
 * string that is the same for equal queries.
 */
#include "platform/wsock/WsockLookup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/wsock/Winsock.h"
#include "platform/wsock/WsockErrors.h"

namespace wsock::detail {
namespace {

LookupResult HostByName(const LookupQuery &q)
{
    LookupResult r;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // IPv4 only; fixing the socket type keeps the resolver from listing each address once per
    // socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(q.name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        r.error = ErrorFromResolver(rc);
        return r;
    }
    // The canonical name comes from the first entry, or is the name as asked when none was
    // returned.
    r.name = list->ai_canonname ? list->ai_canonname : q.name;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        const uint32_t addr = reinterpret_cast<const ::sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
        // Duplicate addresses are dropped, keeping the order in which they were first seen.
        if (std::find(r.addresses.begin(), r.addresses.end(), addr) == r.addresses.end())
            r.addresses.push_back(addr);
    }
    ::freeaddrinfo(list);
    if (r.addresses.empty())
        r.error = WSANO_DATA;
    return r;
}

LookupResult HostByAddr(const LookupQuery &q)
{
    LookupResult r;
    ::sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = q.addr;
    char host[NI_MAXHOST];
    const int rc =
        ::getnameinfo(reinterpret_cast<const ::sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        r.error = ErrorFromResolver(rc);
        return r;
    }
    r.name = host;
    // The queried address is the entry's only address.
    r.addresses.push_back(q.addr);
    return r;
}

LookupResult FromServent(const ::servent *found)
{
    LookupResult r;
    r.host = false;
    if (!found) {
        r.error = WSANO_DATA; // no such service for that protocol
        return r;
    }
    r.name = found->s_name;
    // The port stays in the network order that the system entry holds.
    r.port = static_cast<uint16_t>(found->s_port);
    r.proto = found->s_proto ? found->s_proto : "";
    return r;
}

LookupResult Service(const LookupQuery &q)
{
    ::servent entry{};
    ::servent *found = nullptr;
    // If 4096 bytes are too small, found stays null and the answer is WSANO_DATA.
    std::vector<char> scratch(4096);
    // An empty protocol asks for the service under any protocol.
    const char *proto = q.proto.empty() ? nullptr : q.proto.c_str();
    if (q.kind == LookupQuery::Kind::ServByName)
        ::getservbyname_r(q.name.c_str(), proto, &entry, scratch.data(), scratch.size(), &found);
    else
        ::getservbyport_r(q.port, proto, &entry, scratch.data(), scratch.size(), &found);
    return FromServent(found);
}

size_t AlignUp(size_t n)
{
    // For example, with 8-byte pointers 20 becomes 24 and 24 stays 24.
    return (n + alignof(char *) - 1) & ~(alignof(char *) - 1);
}

} // namespace

std::string LookupQuery::Key() const
{
    switch (kind) {
    case Kind::HostByName:
        // The prefixes keep the four kinds apart; an address is keyed by the decimal value of its
        // network-order number.
        return "N:" + name;
    case Kind::HostByAddr:
        return "A:" + std::to_string(addr);
    case Kind::ServByName:
        return "S:" + proto + ":" + name;
    case Kind::ServByPort:
        return "P:" + proto + ":" + std::to_string(port);
    }
    return {};
}

LookupResult ResolveLookup(const LookupQuery &query)
{
    switch (query.kind) {
    case LookupQuery::Kind::HostByName:
        return HostByName(query);
    case LookupQuery::Kind::HostByAddr:
        return HostByAddr(query);
    // Covers both service kinds.
    default:
        return Service(query);
    }
}

// Host entry: the record, the alias list (empty), the address list, the
// 4-byte addresses, the name. Service entry: the record, the alias list, the
// name, the protocol name.
int LookupBufferSize(const LookupResult &r)
{
    // For example, with 8-byte pointers, two addresses and the name "a.b": 32 + 8 * 4 + 4 * 2 + 4
    // = 76 bytes; service "http" over "tcp" takes 32 + 8 + 5 + 4 = 49.
    if (r.host)
        return static_cast<int>(AlignUp(sizeof(wsock::hostent)) + sizeof(char *) * (r.addresses.size() + 2) +
                                4 * r.addresses.size() + r.name.size() + 1);
    return static_cast<int>(AlignUp(sizeof(wsock::servent)) + sizeof(char *) + r.name.size() + 1 + r.proto.size() + 1);
}

void WriteLookupBuffer(const LookupResult &r, char *buf)
{
    // The record sits at the start of buf and the lists follow it at the next pointer boundary.
    char *p = buf + AlignUp(r.host ? sizeof(wsock::hostent) : sizeof(wsock::servent));
    auto **aliases = reinterpret_cast<char **>(p);
    // Both kinds get an empty alias list: a single null pointer.
    aliases[0] = nullptr;
    p += sizeof(char *);
    if (r.host) {
        auto **addrList = reinterpret_cast<char **>(p);
        // Room for one pointer per address plus the terminating null; the addresses follow.
        p += sizeof(char *) * (r.addresses.size() + 1);
        for (size_t i = 0; i < r.addresses.size(); ++i) {
            std::memcpy(p, &r.addresses[i], 4);
            addrList[i] = p;
            p += 4;
        }
        addrList[r.addresses.size()] = nullptr;
        // The name comes last, terminator included, as LookupBufferSize counted it.
        std::memcpy(p, r.name.c_str(), r.name.size() + 1);
        auto *entry = reinterpret_cast<wsock::hostent *>(buf);
        entry->h_name = p;
        entry->h_aliases = aliases;
        entry->h_addrtype = AF_INET; // same number in both interfaces
        entry->h_length = 4;
        entry->h_addr_list = addrList;
        return;
    }
    char *name = p;
    std::memcpy(name, r.name.c_str(), r.name.size() + 1);
    p += r.name.size() + 1;
    std::memcpy(p, r.proto.c_str(), r.proto.size() + 1);
    auto *entry = reinterpret_cast<wsock::servent *>(buf);
    entry->s_name = name;
    entry->s_aliases = aliases;
    // The cast keeps the bit pattern of the network-order port.
    entry->s_port = static_cast<int16_t>(r.port);
    entry->s_proto = p;
}

} // namespace wsock::detail
