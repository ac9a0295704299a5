/*
 * Keeps this machine's interface addresses in a sorted vector so each lookup is a binary search.
 * Refresh rebuilds the vector from getifaddrs, Add inserts in order, and Contains accepts the
 * loopback ranges before asking IsAssigned. EphemeralPorts reads the kernel's port range on its
 * own.
 */
#include "sensor/TLocalAddresses.h"

#include <algorithm>
#include <fstream>
#include <tuple>

#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

// The order addresses are kept in, so a packet's address is found by halving.
bool Before(const TSensorAddress &a, const TSensorAddress &b)
{
    // Family is compared first, then bytes, so an IPv4 and an IPv6 address never compare equal.
    return std::tie(a.Family, a.Bytes) < std::tie(b.Family, b.Bytes);
}

} // namespace

void TLocalAddresses::Refresh()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    std::vector<TSensorAddress> found;
    found.reserve(MaxAddresses);
    // Collection stops at MaxAddresses (512) entries. Entries without an address, or of another
    // family, are skipped.
    for (const ifaddrs *entry = list; entry && found.size() < MaxAddresses; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            found.push_back(TSensorAddress::V4(reinterpret_cast<const uint8_t *>(&in->sin_addr)));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr);
            found.push_back(TSensorAddress::V6(in6->sin6_addr.s6_addr));
        }
    }
    freeifaddrs(list);
    std::sort(found.begin(), found.end(), Before);
    addresses_ = std::move(found);
}

bool TLocalAddresses::Contains(const TSensorAddress &address) const
{
    if (address.Family == 4 && address.Bytes[0] == 127)
        return true;
    if (address.Family == 6) {
        static const std::array<uint8_t, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (address.Bytes == loopback)
            return true;
    }
    return IsAssigned(address);
}

void TLocalAddresses::Add(const TSensorAddress &address)
{
    // upper_bound keeps the order that binary_search needs; an equal address is placed after its
    // twin, and additions beyond 512 are ignored.
    if (addresses_.size() < MaxAddresses)
        addresses_.insert(std::upper_bound(addresses_.begin(), addresses_.end(), address, Before), address);
}

bool TLocalAddresses::IsAssigned(const TSensorAddress &address) const
{
    return std::binary_search(addresses_.begin(), addresses_.end(), address, Before);
}

bool TLocalAddresses::EphemeralPorts(uint16_t &first, uint16_t &last)
{
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    long low = 0, high = 0;
    // A file holding 32768 60999 gives first 32768 and last 60999; an unreadable file, a low of 0,
    // or a low above the high returns false.
    if (!(file >> low >> high) || low < 1 || high > 65535 || low > high)
        return false;
    first = static_cast<uint16_t>(low);
    last = static_cast<uint16_t>(high);
    return true;
}
