/*
 * Builds test frames byte by byte as QByteArray: TCP and UDP headers, IPv4 and IPv6 headers, IPv6
 * extension and fragment headers, and cooked-capture and Ethernet link headers. The IP and link
 * builders append the payload they are given, so a frame is nested from the inside out, as in
 * Sll(0, 0x0800, Ipv4(..., Tcp(...))). Fields that are not written stay zero, checksums included.
 */
#pragma once

// Frames built byte by byte for the decoder and correlator tests.

#include <cstdint>

#include <QByteArray>

#include <arpa/inet.h>

namespace frames {

// Writes v in network byte order over two existing bytes, so 0x86DD gives 0x86 then 0xDD. It never
// grows b, so at + 1 must lie inside it.
inline void Put16(QByteArray &b, int at, uint16_t v)
{
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v & 0xFF);
}

inline QByteArray Tcp(uint16_t sport, uint16_t dport, uint8_t flags, int offsetWords = 5)
{
    QByteArray b(20, '\0');
    Put16(b, 0, sport);
    Put16(b, 2, dport);
    // The data offset goes in the high nibble and counts 32-bit words. 5 is the bare 20-byte
    // header; a larger value claims options this function does not add, so the caller appends
    // them.
    b[12] = static_cast<char>(offsetWords << 4);
    b[13] = static_cast<char>(flags);
    Put16(b, 14, 1024);
    return b;
}

inline QByteArray Udp(uint16_t sport, uint16_t dport, int payload = 0)
{
    QByteArray b(8 + payload, '\0');
    Put16(b, 0, sport);
    Put16(b, 2, dport);
    Put16(b, 4, static_cast<uint16_t>(8 + payload));
    return b;
}

// fragment: the flags-and-offset field (0x2000 = more fragments, low 13 bits = offset / 8).
inline QByteArray Ipv4(const char *src, const char *dst, uint8_t protocol, const QByteArray &payload,
                       uint16_t fragment = 0, int optionBytes = 0, int totalLength = -1)
{
    QByteArray b(20 + optionBytes, '\0');
    // Version 4 goes in the high nibble and the header length in words in the low one: 12 option
    // bytes make 32 bytes, giving 0x48. A count that is not a multiple of 4 loses its remainder
    // here.
    b[0] = static_cast<char>(0x40 | ((20 + optionBytes) / 4));
    // A totalLength of 0 or more replaces the computed length, so a test can claim one that
    // disagrees with the bytes.
    Put16(b, 2, static_cast<uint16_t>(totalLength >= 0 ? totalLength : 20 + optionBytes + payload.size()));
    Put16(b, 6, fragment);
    b[8] = 64;
    b[9] = static_cast<char>(protocol);
    inet_pton(AF_INET, src, b.data() + 12);
    inet_pton(AF_INET, dst, b.data() + 16);
    for (int i = 20; i < 20 + optionBytes; ++i)
        b[i] = 1; // no-operation options
    return b + payload;
}

inline QByteArray Ipv6(const char *src, const char *dst, uint8_t next, const QByteArray &payload,
                       int payloadLength = -1)
{
    QByteArray b(40, '\0');
    b[0] = 0x60;
    Put16(b, 4, static_cast<uint16_t>(payloadLength >= 0 ? payloadLength : payload.size()));
    b[6] = static_cast<char>(next);
    b[7] = 64;
    inet_pton(AF_INET6, src, b.data() + 8);
    inet_pton(AF_INET6, dst, b.data() + 24);
    return b + payload;
}

// An options-style extension header (hop-by-hop, destination options, routing) of (units + 1) * 8 bytes.
inline QByteArray Extension(uint8_t next, int units = 0)
{
    // The length byte counts 8-byte units beyond the first: units 1 makes 16 bytes, and units 200
    // makes 1608.
    QByteArray b((units + 1) * 8, '\0');
    b[0] = static_cast<char>(next);
    b[1] = static_cast<char>(units);
    return b;
}

inline QByteArray Fragment6(uint8_t next, uint16_t offsetBytes, bool more)
{
    QByteArray b(8, '\0');
    b[0] = static_cast<char>(next);
    // The offset field is the byte offset with its low three bits cleared, and bit 0 is the
    // more-fragments flag. 1232 with more false writes 0x04D0.
    Put16(b, 2, static_cast<uint16_t>((offsetBytes & 0xFFF8) | (more ? 1 : 0)));
    return b;
}

// Cooked capture header; packetType 0 = to us, 2 = multicast, 4 = sent by us.
inline QByteArray Sll(uint16_t packetType, uint16_t etherType, const QByteArray &payload)
{
    QByteArray b(16, '\0');
    Put16(b, 0, packetType);
    Put16(b, 2, 772);
    Put16(b, 4, 6);
    Put16(b, 14, etherType);
    return b + payload;
}

inline QByteArray Sll2(uint8_t packetType, uint16_t etherType, const QByteArray &payload)
{
    QByteArray b(20, '\0');
    // Unlike Sll, the protocol comes first, with the packet type at 10 and the address length at
    // 11.
    Put16(b, 0, etherType);
    b[10] = static_cast<char>(packetType);
    b[11] = 6;
    return b + payload;
}

inline QByteArray Ethernet(bool groupAddress, uint16_t etherType, const QByteArray &payload, bool vlan = false)
{
    QByteArray b(12, '\0');
    // Bit 0 of the first destination byte is the group bit: 1 sets it and 2 leaves it clear.
    b[0] = groupAddress ? 1 : 2;
    if (vlan) {
        b += QByteArray(4, '\0');
        // The tag pushes the real EtherType from offset 12 to 16.
        Put16(b, 12, 0x8100);
        Put16(b, 14, 7);
    }
    QByteArray type(2, '\0');
    Put16(type, 0, etherType);
    return b + type + payload;
}

} // namespace frames
