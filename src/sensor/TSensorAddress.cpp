/*
 * Builds, parses, prints and hashes sensor addresses; IPv4 uses the first four of the sixteen
 * bytes.
 */
#include "sensor/TSensorAddress.h"

#include <cstring>

#include <arpa/inet.h>

TSensorAddress TSensorAddress::V4(const uint8_t *bytes)
{
    TSensorAddress a;
    a.Family = 4;
    std::memcpy(a.Bytes.data(), bytes, 4);
    return a;
}

TSensorAddress TSensorAddress::V6(const uint8_t *bytes)
{
    TSensorAddress a;
    a.Family = 6;
    std::memcpy(a.Bytes.data(), bytes, 16);
    return a;
}

bool TSensorAddress::Parse(const std::string &text, TSensorAddress &out)
{
    TSensorAddress a;
    // IPv4 text is tried first, and out changes only on success.
    if (inet_pton(AF_INET, text.c_str(), a.Bytes.data()) == 1) {
        a.Family = 4;
    } else if (inet_pton(AF_INET6, text.c_str(), a.Bytes.data()) == 1) {
        a.Family = 6;
    } else {
        return false;
    }
    out = a;
    return true;
}

std::string TSensorAddress::ToString() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (Family == 4)
        inet_ntop(AF_INET, Bytes.data(), text, sizeof text);
    else if (Family == 6)
        inet_ntop(AF_INET6, Bytes.data(), text, sizeof text);
    return text;
}

uint64_t TSensorAddress::Hash(uint64_t seed, uint64_t extra) const
{
    // Two words of address bytes and a third word of extra, with the family XORed into its top
    // byte, go through the same mixing rounds after the seed, so identical bytes of another family
    // or another extra hash apart.
    uint64_t words[3] = {};
    std::memcpy(words, Bytes.data(), 16);
    words[2] = extra ^ (static_cast<uint64_t>(Family) << 56);
    uint64_t h = seed ^ 0x9E3779B97F4A7C15ULL;
    for (const uint64_t w : words) {
        h ^= w;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 31;
        h *= 0x94D049BB133111EBULL;
        h ^= h >> 29;
    }
    return h;
}
