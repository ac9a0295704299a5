#pragma once

#include <cstddef>
#include <cstdint>

#include "sensor/TSensorAddress.h"

// What one captured frame says about a scan, as far as its captured bytes go.
struct TDecodedPacket {
    enum class TStatus : uint8_t {
        Ok,            // TCP or UDP with addresses, ports (and flags)
        HiddenHeader,  // a fragment too short or overlapping to show its TCP/UDP header: suspicious on its own
        LongChain,     // IPv6 extension headers past the walk limit: the kernel still answers, so it is a probe
        LaterFragment, // a fragment past the transport header: nothing to learn
        OtherProtocol, // IP, but neither TCP nor UDP
        NotIp,
        Truncated, // a header runs past the captured bytes
        Malformed, // a length or field that cannot be right
    };
    // Which way the frame went, as the capture saw it.
    enum class TDirection : uint8_t { Incoming, Outgoing, NotForUs, Unknown };

    TStatus Status = TStatus::NotIp;
    TDirection Direction = TDirection::Unknown;
    uint8_t Protocol = 0; // 6 TCP, 17 UDP
    bool PortsKnown = false;
    uint8_t TcpFlags = 0;
    // Bytes of TCP options: an operating system's own SYN carries 12 or more,
    // a scanner's hand-made one rarely does.
    uint8_t TcpOptionBytes = 0;
    // Sent from an address assigned to this machine to one of its own (set
    // by the capture, not the decoder): the machine talking to itself.
    bool Local = false;
    uint16_t SourcePort = 0;
    uint16_t DestinationPort = 0;
    TSensorAddress Source;
    TSensorAddress Destination;
};

// Decodes frames of a capture link type without trusting any length in them:
// every read is checked against the captured length first.
class TPacketDecoder {
public:
    // Link types this decoder reads (libpcap's DLT numbers).
    static constexpr int LinkEthernet = 1;
    static constexpr int LinkRaw = 12;
    static constexpr int LinkRawIp = 101;
    static constexpr int LinkCooked = 113;
    static constexpr int LinkCooked2 = 276;
    // IPv6 extension headers walked; a longer chain is reported as LongChain.
    static constexpr int MaxExtensionHeaders = 8;

    static constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, URG = 0x20;

    static TDecodedPacket Decode(int linkType, const uint8_t *data, size_t length);
    static bool Supports(int linkType);

private:
    static void DecodeNetwork(uint16_t etherType, const uint8_t *data, size_t length, TDecodedPacket &out);
    static void DecodeIpv4(const uint8_t *data, size_t length, TDecodedPacket &out);
    static void DecodeIpv6(const uint8_t *data, size_t length, TDecodedPacket &out);
    static void DecodeTransport(uint8_t protocol, const uint8_t *data, size_t length, TDecodedPacket &out);
};
