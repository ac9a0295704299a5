#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

// An IPv4 or IPv6 address as captured: family 4 or 6 (0 = none), bytes in
// network order, IPv4 in the first four.
struct TSensorAddress {
    uint8_t Family = 0;
    std::array<uint8_t, 16> Bytes{};

    static TSensorAddress V4(const uint8_t *bytes);
    static TSensorAddress V6(const uint8_t *bytes);
    // Dotted or colon text; false for anything else.
    static bool Parse(const std::string &text, TSensorAddress &out);

    int Length() const { return Family == 4 ? 4 : Family == 6 ? 16 : 0; }
    std::string ToString() const;
    // A keyed hash: with a secret seed a peer cannot aim its addresses at one bucket.
    uint64_t Hash(uint64_t seed, uint64_t extra = 0) const;
    bool operator==(const TSensorAddress &other) const
    {
        uint64_t a[2], b[2];
        std::memcpy(a, Bytes.data(), 16);
        std::memcpy(b, other.Bytes.data(), 16);
        return Family == other.Family && a[0] == b[0] && a[1] == b[1];
    }
};
