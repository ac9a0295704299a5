#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// A set of the 65,536 port numbers one thread changes while another reads it
// (the listening ports a single packet may touch to count as a scan).
class TPortSet {
public:
    void Set(uint16_t port, bool on);
    bool Contains(uint16_t port) const;
    void Clear();

private:
    std::array<std::atomic<uint64_t>, 1024> words_{};
};
