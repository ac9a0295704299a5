/*
 * One bit per port across 1024 atomic 64-bit words: port >> 6 picks the word and port & 63 the
 * bit, so port 80 is bit 16 of word 1.
 */
#include "sensor/TPortSet.h"

void TPortSet::Set(uint16_t port, bool on)
{
    const uint64_t bit = uint64_t{1} << (port & 63);
    auto &word = words_[port >> 6];
    if (on)
        word.fetch_or(bit, std::memory_order_relaxed);
    else
        word.fetch_and(~bit, std::memory_order_relaxed);
}

bool TPortSet::Contains(uint16_t port) const
{
    return (words_[port >> 6].load(std::memory_order_relaxed) >> (port & 63)) & 1;
}

void TPortSet::Clear()
{
    for (auto &word : words_)
        word.store(0, std::memory_order_relaxed);
}
