#pragma once

#include <cstdint>
#include <vector>

#include "sensor/TSensorAddress.h"

// The addresses of this machine's interfaces, read again on request, so a
// packet can be told to be addressed to us (a router's passing traffic is not).
class TLocalAddresses {
public:
    // Most addresses kept; more are ignored.
    static constexpr size_t MaxAddresses = 512;

    // Reads the interface list; keeps the previous list when that fails.
    void Refresh();
    // Loopback (127/8, ::1) and every interface address.
    bool Contains(const TSensorAddress &address) const;
    // Only the addresses an interface has (127.0.0.1 is one, 127.0.0.9 is
    // not): what this machine itself sends from.
    bool IsAssigned(const TSensorAddress &address) const;
    // The kernel's ephemeral port range; false (first and last untouched)
    // when it cannot be read.
    static bool EphemeralPorts(uint16_t &first, uint16_t &last);
    // For tests and for a sensor fed without interfaces.
    void Add(const TSensorAddress &address);
    size_t Size() const { return addresses_.size(); }

private:
    std::vector<TSensorAddress> addresses_; // sorted: every packet asks twice
};
