#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sensor/TSensorAddress.h"

// What the sensor tells the program about one scan, or about scans it had to
// leave unreported.
struct TScanEvent {
    enum class TPhase : uint8_t {
        Started,    // a source crossed the threshold
        Updated,    // the same source goes on scanning
        Ended,      // quiet for the port window: the totals
        Suppressed, // Count further scanning sources went unreported this second
        Stopped     // the capture failed (its device went away): no more events
    };
    enum class TKind : uint8_t { Syn, Connect, Fin, Null, Xmas, Udp, Mixed, Fragment };
    static constexpr int MaxFirstPorts = 8;

    TPhase Phase = TPhase::Started;
    TKind Kind = TKind::Syn;
    // Stays the same for every event of one scan.
    uint64_t Id = 0;
    TSensorAddress Source;
    TSensorAddress Destination;
    uint32_t PortCount = 0;
    // Scan ports in the order they were first touched.
    std::array<uint16_t, MaxFirstPorts> FirstPorts{};
    int FirstPortCount = 0;
    // Milliseconds of the sensor's clock; the sensor object turns them into
    // wall-clock times (milliseconds since the epoch) before the program sees them.
    int64_t FirstMs = 0;
    int64_t LastMs = 0;
    // For Suppressed: how many sources.
    uint32_t Count = 0;

    // "SYN", "connect", "FIN", "NULL", "Xmas", "UDP", "mixed", "fragment".
    static const char *KindName(TKind kind);
    // "SYN scan, 1000 ports".
    std::string Summary() const;
    // "21, 22, 23 ..." (the dots when more ports were touched than listed).
    std::string PortList() const;
};
