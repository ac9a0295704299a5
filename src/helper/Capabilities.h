#pragma once

#include <cstdint>
#include <string>

// This process' Linux capabilities, read and narrowed through the kernel's
// own calls (no library that reads the environment). Masks use the kernel's
// bit numbers: CAP_NET_BIND_SERVICE is bit 10, CAP_NET_RAW bit 13.
class Capabilities {
public:
    static constexpr uint64_t NetBindService = uint64_t{1} << 10;
    static constexpr uint64_t NetRaw = uint64_t{1} << 13;
    // The two the helper holds and nothing else does.
    static constexpr uint64_t HelperSet = NetBindService | NetRaw;

    struct TSets {
        uint64_t Effective = 0;
        uint64_t Permitted = 0;
        uint64_t Inheritable = 0;
        uint64_t Ambient = 0;
    };

    static TSets Read();
    // True when any set (ambient included) holds anything.
    static bool HoldsAny();

    // Keeps only mask in the permitted set and makes it effective; clears the
    // inheritable and ambient sets, so nothing this process starts inherits
    // them. False when the kernel refuses.
    static bool Keep(uint64_t mask);
    // Drops every capability of this process, for good.
    static bool DropAll() { return Keep(0); }

    // Makes what this process permits of mask inheritable and ambient, so the
    // next program it starts receives them even without file capabilities.
    // Returns the mask actually raised.
    static uint64_t RaiseAmbient(uint64_t mask);

    // Empties the ambient set (what a started program would inherit).
    static bool ClearAmbient();

    // "0x2400" as /proc/<pid>/status writes the sets.
    static std::string Hex(uint64_t mask);
};
