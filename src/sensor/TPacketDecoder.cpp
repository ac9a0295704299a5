/*
 * Turns one captured frame into a TDecodedPacket by peeling layers in order. Decode strips the
 * link header and sets a direction hint, DecodeNetwork picks the IPv4 or IPv6 reader by EtherType,
 * and those readers hand the transport bytes to DecodeTransport for ports and TCP flags. Every
 * stage writes into the same output record and sets Status itself, so the deepest stage reached
 * decides the result. A stage that stops early leaves Truncated, Malformed or a fragment status,
 * and fields filled before that stay filled. Each read is preceded by a check against the bytes
 * left at that layer.
 */
#include "sensor/TPacketDecoder.h"

namespace {

using TStatus = TDecodedPacket::TStatus;
using TDirection = TDecodedPacket::TDirection;

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;
constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint16_t kEtherQinQ = 0x88A8;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr size_t kTcpHeader = 20;
constexpr size_t kUdpHeader = 8;

// Reads a big-endian 16-bit value; callers must already have checked that two bytes remain.
uint16_t Be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Cooked-capture packet types.
TDirection CookedDirection(uint16_t packetType)
{
    switch (packetType) {
    case 0: // to us
        return TDirection::Incoming;
    case 4: // sent by us
        return TDirection::Outgoing;
    default: // broadcast, multicast, another host
        return TDirection::NotForUs;
    }
}

// True when the first byte is 0 or 224 and above; DecodeIpv4 marks such destinations NotForUs.
bool Ipv4Multicast(const TSensorAddress &a)
{
    return a.Bytes[0] >= 224 || (a.Bytes[0] == 0);
}

} // namespace

bool TPacketDecoder::Supports(int linkType)
{
    return linkType == LinkEthernet || linkType == LinkRaw || linkType == LinkRawIp || linkType == LinkCooked ||
           linkType == LinkCooked2;
}

TDecodedPacket TPacketDecoder::Decode(int linkType, const uint8_t *data, size_t length)
{
    // A null data pointer returns the default record, whose Status is NotIp.
    TDecodedPacket out;
    if (!data)
        return out;
    switch (linkType) {
    case LinkCooked:
        if (length < 16) {
            out.Status = TStatus::Truncated;
            return out;
        }
        // This cooked header has the packet type in its first two bytes and the protocol at offset
        // 14, and the network layer starts at 16.
        out.Direction = CookedDirection(Be16(data));
        DecodeNetwork(Be16(data + 14), data + 16, length - 16, out);
        break;
    case LinkCooked2:
        if (length < 20) {
            out.Status = TStatus::Truncated;
            return out;
        }
        // The second cooked format puts the protocol first and a one-byte packet type at 10, and
        // the network layer starts at 20.
        out.Direction = CookedDirection(data[10]);
        DecodeNetwork(Be16(data), data + 20, length - 20, out);
        break;
    case LinkEthernet: {
        if (length < 14) {
            out.Status = TStatus::Truncated;
            return out;
        }
        // Group addresses have the low bit of the first byte set.
        out.Direction = (data[0] & 1) ? TDirection::NotForUs : TDirection::Unknown;
        // With one tag, the type at 12 is a tag type, the real type is read at 16 and the network
        // layer starts at 18; two tags move it to 22. A third tag type stays in type, and
        // DecodeNetwork reports it as NotIp.
        size_t offset = 12;
        uint16_t type = Be16(data + offset);
        // At most two VLAN tags; deeper stacks are not ordinary traffic.
        for (int tags = 0; tags < 2 && (type == kEtherVlan || type == kEtherQinQ); ++tags) {
            offset += 4;
            // Each tag must leave two more bytes for the next type field before that field is
            // read.
            if (length < offset + 2) {
                out.Status = TStatus::Truncated;
                return out;
            }
            type = Be16(data + offset);
        }
        offset += 2;
        DecodeNetwork(type, data + offset, length - offset, out);
        break;
    }
    case LinkRaw:
    case LinkRawIp:
        if (length < 1) {
            out.Status = TStatus::Truncated;
            return out;
        }
        // Raw captures have no link header, so the version nibble of the first byte picks the
        // reader; anything but 6 goes to IPv4, where a wrong version is reported Malformed.
        DecodeNetwork((data[0] >> 4) == 6 ? kEtherIpv6 : kEtherIpv4, data, length, out);
        break;
    default:
        break;
    }
    return out;
}

void TPacketDecoder::DecodeNetwork(uint16_t etherType, const uint8_t *data, size_t length, TDecodedPacket &out)
{
    if (etherType == kEtherIpv4)
        DecodeIpv4(data, length, out);
    else if (etherType == kEtherIpv6)
        DecodeIpv6(data, length, out);
    else
        out.Status = TStatus::NotIp;
}

void TPacketDecoder::DecodeIpv4(const uint8_t *data, size_t length, TDecodedPacket &out)
{
    if (length < 20) {
        out.Status = TStatus::Truncated;
        return;
    }
    // The header length is the low nibble in 32-bit words, so 5 gives 20 bytes; the total length
    // covers both header and payload.
    const size_t headerLength = static_cast<size_t>(data[0] & 0x0F) * 4;
    const size_t totalLength = Be16(data + 2);
    if ((data[0] >> 4) != 4 || headerLength < 20 || totalLength < headerLength) {
        out.Status = TStatus::Malformed;
        return;
    }
    // This check comes after the 20-byte minimum because options may push the header past the
    // captured bytes.
    if (length < headerLength) {
        out.Status = TStatus::Truncated;
        return;
    }
    out.Source = TSensorAddress::V4(data + 12);
    out.Destination = TSensorAddress::V4(data + 16);
    if (Ipv4Multicast(out.Destination) ||
        (out.Destination.Bytes[1] == 255 && out.Destination.Bytes[2] == 255 && out.Destination.Bytes[3] == 255))
        out.Direction = TDirection::NotForUs;
    out.Protocol = data[9];
    // Link padding follows the datagram; a snap length may cut it short.
    const size_t available = (totalLength < length ? totalLength : length) - headerLength;
    const uint16_t fragment = Be16(data + 6);
    // The offset field counts 8-byte units; 0x2000 is the more-fragments flag.
    const size_t fragmentOffset = static_cast<size_t>(fragment & 0x1FFF) * 8;
    const bool moreFragments = (fragment & 0x2000) != 0;
    if (out.Protocol != kTcp && out.Protocol != kUdp) {
        out.Status = TStatus::OtherProtocol;
        return;
    }
    if (fragmentOffset != 0) {
        // A later fragment that lands inside the transport header rewrites
        // what the first one showed: an evasion, never ordinary traffic.
        const size_t header = out.Protocol == kTcp ? kTcpHeader : kUdpHeader;
        // Example: an offset field of 1 gives 8 bytes, inside the 20-byte TCP header, so the
        // result is HiddenHeader; for UDP, 8 is not below 8, so the result is LaterFragment.
        out.Status = fragmentOffset < header ? TStatus::HiddenHeader : TStatus::LaterFragment;
        return;
    }
    DecodeTransport(out.Protocol, data + headerLength, available, out);
    // A first fragment whose datagram ends before the transport header hides it.
    if (moreFragments && out.Status == TStatus::Truncated && totalLength - headerLength <= available)
        out.Status = TStatus::HiddenHeader;
}

void TPacketDecoder::DecodeIpv6(const uint8_t *data, size_t length, TDecodedPacket &out)
{
    if (length < 40) {
        out.Status = TStatus::Truncated;
        return;
    }
    if ((data[0] >> 4) != 6) {
        out.Status = TStatus::Malformed;
        return;
    }
    out.Source = TSensorAddress::V6(data + 8);
    out.Destination = TSensorAddress::V6(data + 24);
    if (out.Destination.Bytes[0] == 0xFF)
        out.Direction = TDirection::NotForUs;
    const size_t payload = Be16(data + 4);
    // Link padding follows the datagram; jumbograms (payload 0) run to the end of the capture.
    const bool whole = payload != 0 && 40 + payload <= length;
    const size_t end = whole ? 40 + payload : length;
    uint8_t next = data[6];
    size_t offset = 40;
    bool fragmented = false;
    // walked counts the extension headers already passed; with MaxExtensionHeaders at 8, a ninth
    // one ends the walk as LongChain.
    for (int walked = 0;; ++walked) {
        if (next == kTcp || next == kUdp)
            break;
        // Only these next-header values are walked as extension headers; any other value that is
        // not TCP or UDP is recorded and ends as OtherProtocol.
        const bool extension = next == 0 || next == 43 || next == 44 || next == 51 || next == 60 || next == 135 ||
                               next == 139 || next == 140;
        if (!extension) {
            out.Protocol = next;
            out.Status = TStatus::OtherProtocol;
            return;
        }
        if (walked >= MaxExtensionHeaders) {
            // Walking on would let a peer buy unbounded work per packet; the
            // chain itself is the evasion.
            out.Status = TStatus::LongChain;
            return;
        }
        // Every extension header is at least 8 bytes, which covers the next-header and length
        // bytes read below.
        if (end < offset + 8) {
            // The chain must sit in the first fragment; one that is cut short hides its end.
            out.Status = fragmented && whole ? TStatus::HiddenHeader : TStatus::Truncated;
            return;
        }
        const uint8_t *header = data + offset;
        size_t size = 0;
        if (next == 44) {
            const uint16_t field = Be16(header + 2);
            // The offset sits in the top 13 bits, so masking yields it already multiplied by 8, in
            // bytes. A nonzero offset means a later fragment, judged only by whether it lands
            // inside the transport header.
            if ((field & 0xFFF8) != 0) {
                out.Protocol = header[0];
                const size_t header4 = out.Protocol == kUdp ? kUdpHeader : kTcpHeader;
                const size_t fragmentOffset = static_cast<size_t>(field & 0xFFF8);
                out.Status = (out.Protocol == kTcp || out.Protocol == kUdp) && fragmentOffset < header4
                                 ? TStatus::HiddenHeader
                                 : TStatus::LaterFragment;
                return;
            }
            // The low bit is more-fragments and marks a first fragment. A chain or transport
            // header cut short in a fully captured datagram then becomes HiddenHeader.
            fragmented = (field & 1) != 0;
            size = 8;
        } else if (next == 51) {
            // Header 51 counts its length in 4-byte units minus 2, the others in 8-byte units
            // minus 1: a length byte of 1 gives 12 bytes here and 16 below.
            size = (static_cast<size_t>(header[1]) + 2) * 4;
        } else {
            size = (static_cast<size_t>(header[1]) + 1) * 8;
        }
        next = header[0];
        offset += size;
        // The advanced offset must still lie within the datagram before the next header byte is
        // trusted.
        if (offset > end) {
            out.Status = fragmented && whole ? TStatus::HiddenHeader : TStatus::Truncated;
            return;
        }
    }
    out.Protocol = next;
    DecodeTransport(next, data + offset, end - offset, out);
    if (fragmented && whole && out.Status == TStatus::Truncated)
        out.Status = TStatus::HiddenHeader;
}

void TPacketDecoder::DecodeTransport(uint8_t protocol, const uint8_t *data, size_t length, TDecodedPacket &out)
{
    // Ports come from the first four bytes even when the rest is cut off, so a Truncated result
    // may still have PortsKnown set.
    if (length >= 4) {
        out.SourcePort = Be16(data);
        out.DestinationPort = Be16(data + 2);
        out.PortsKnown = true;
    }
    if (protocol == kUdp) {
        out.Status = length >= kUdpHeader ? TStatus::Ok : TStatus::Truncated;
        return;
    }
    if (length < kTcpHeader) {
        out.Status = TStatus::Truncated;
        return;
    }
    // A data offset below 5 words cannot hold the fixed header.
    if ((data[12] >> 4) < 5) {
        out.Status = TStatus::Malformed;
        return;
    }
    out.TcpFlags = data[13];
    // Example: a data offset of 8 words gives 32 header bytes, 12 of them options.
    out.TcpOptionBytes = static_cast<uint8_t>((data[12] >> 4) * 4 - kTcpHeader);
    out.Status = TStatus::Ok;
}
