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
        Stopped,    // the capture failed (its device went away): no more events
        Probed      // the digest: one source below the threshold this interval
    };
    // New kinds go at the end: the numbers travel between processes.
    enum class TKind : uint8_t {
        Syn,
        Connect,
        Fin,
        Null,
        Xmas,
        Udp,
        Mixed,
        Fragment,
        Ack,     // unsolicited ACKs (ACK and window scans)
        Maimon,  // unsolicited FIN+ACK
        Evasive, // an IPv6 header chain longer than the decoder walks
    };
    // How many kinds there are (the wire checks a kind against it).
    static constexpr int KindCount = 11;
    enum class TShape : uint8_t {
        Ports,       // one source, the ports of one or a few addresses
        Sweep,       // one source, a few ports across more of our addresses
        Distributed, // many sources, each below the threshold, together
    };
    static constexpr int ShapeCount = 3;
    static constexpr int MaxFirstPorts = 8;
    static constexpr int MaxSampleSources = 4;

    TPhase Phase = TPhase::Started;
    TKind Kind = TKind::Syn;
    // Stays the same for every event of one scan.
    uint64_t Id = 0;
    // For Distributed: the first source seen.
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
    // For Suppressed: how many sources. For Probed: the probes of sources
    // left out of this interval's digest (it lists a bounded number).
    uint32_t Count = 0;

    TShape Shape = TShape::Ports;
    // Found by the long-horizon tier: probes too far apart for the port window.
    bool Slow = false;
    // Distinct addresses of ours the scan touched.
    uint32_t AddressCount = 0;
    // For Distributed: how many sources, and the first few of them.
    uint32_t SourceCount = 0;
    std::array<TSensorAddress, MaxSampleSources> Sources{};
    int SourceSampleCount = 0;
    // When the sensor made this event (same clock as FirstMs).
    int64_t ReportMs = 0;

    // "SYN", "connect", "FIN", "NULL", "Xmas", "UDP", "mixed", "fragment",
    // "ACK", "Maimon", "evasive".
    static const char *KindName(TKind kind);
    // "SYN scan", "slow SYN scan", "SYN sweep", "distributed SYN scan".
    std::string Title() const;
    // "SYN scan, 1000 ports", "slow FIN scan, 7 ports", "SYN sweep of port 80,
    // 64 addresses", "distributed SYN scan, 50 sources, 100 ports".
    std::string Summary() const;
    // "21, 22, 23 ..." (the dots when more ports were touched than listed).
    std::string PortList() const;
    // "10.0.0.1, 10.0.0.2 ..." for Distributed (the dots when more sources took part).
    std::string SourceList() const;
};
