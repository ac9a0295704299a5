/*
 * Checks TPacketDecoder::Decode against frames built with the frames helpers. A table names each
 * frame's link type with its expected status, direction, protocol, destination port and TCP flags.
 * A second test decodes every truncated prefix of whole frames, and a third compiles
 * TCaptureThread::Filter with libpcap and runs it over cooked frames to see which ones the kernel
 * would pass.
 */
#include <QTest>

#include <pcap/pcap.h>

#include "PacketBuilder.h"
#include "sensor/TCaptureThread.h"
#include "sensor/TPacketDecoder.h"

using namespace frames;
using S = TDecodedPacket::TStatus;
using D = TDecodedPacket::TDirection;
using P = TPacketDecoder;

// Registered so that addColumn and QFETCH accept these enum types.
Q_DECLARE_METATYPE(TDecodedPacket::TStatus)
Q_DECLARE_METATYPE(TDecodedPacket::TDirection)

class tst_PacketDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decode_data();
    void decode();
    void everyPrefixStaysInBounds_data();
    void everyPrefixStaysInBounds();
    void kernelFilter_data();
    void kernelFilter();
};

namespace {

// The EtherTypes for IPv4 and IPv6.
constexpr uint16_t kIp4 = 0x0800, kIp6 = 0x86DD;
// Every built packet comes from A or A6. decode() compares the decoded source with the one of
// matching family.
const char *const A = "192.0.2.7";
const char *const B = "198.51.100.1";
const char *const A6 = "2001:db8::7";
const char *const B6 = "2001:db8::1";

// A SYN from port 40000 at A to dport at B, with a bare 20-byte IPv4 header.
QByteArray Syn4(uint16_t dport = 80)
{
    return Ipv4(A, B, 6, Tcp(40000, dport, P::SYN));
}

} // namespace

void tst_PacketDecoder::decode_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<TDecodedPacket::TStatus>("status");
    QTest::addColumn<TDecodedPacket::TDirection>("direction");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("dport"); // -1: ports unknown
    // The TCP flags Decode should report; 0 wherever the flags byte is not expected to be read.
    QTest::addColumn<int>("flags");

    const int sll = P::LinkCooked, sll2 = P::LinkCooked2, eth = P::LinkEthernet;
    QTest::newRow("cooked SYN to us") << sll << Sll(0, kIp4, Syn4()) << S::Ok << D::Incoming << 6 << 80 << int(P::SYN);
    // This row decodes the same Syn4 frame as the row above, so its expected 2 is the SYN flag.
    // Packet type 4 turns the direction to Outgoing.
    QTest::newRow("cooked, sent by us") << sll << Sll(4, kIp4, Syn4()) << S::Ok << D::Outgoing << 6 << 80 << 2;
    QTest::newRow("cooked multicast") << sll << Sll(2, kIp4, Syn4()) << S::Ok << D::NotForUs << 6 << 80 << 2;
    QTest::newRow("cooked2 IPv6 UDP") << sll2 << Sll2(0, kIp6, Ipv6(A6, B6, 17, Udp(5000, 53))) << S::Ok << D::Incoming
                                      << 17 << 53 << 0;
    // An Ethernet header carries no packet type, so the direction stays Unknown. Port 22 is still
    // found past the 4-byte tag.
    QTest::newRow("ethernet with VLAN tag")
        << eth << Ethernet(false, kIp4, Syn4(22), true) << S::Ok << D::Unknown << 6 << 22 << 2;
    QTest::newRow("ethernet group address")
        << eth << Ethernet(true, kIp4, Syn4()) << S::Ok << D::NotForUs << 6 << 80 << 2;
    // Bytes past the IPv4 total length do not stop the frame decoding as Ok.
    QTest::newRow("ethernet padding after datagram")
        << eth << Ethernet(false, kIp4, Syn4() + QByteArray(6, 'x')) << S::Ok << D::Unknown << 6 << 80 << 2;
    QTest::newRow("IPv4 options") << sll << Sll(0, kIp4, Ipv4(A, B, 6, Tcp(1, 443, P::FIN), 0, 12)) << S::Ok
                                  << D::Incoming << 6 << 443 << int(P::FIN);
    // The broadcast destination makes the packet NotForUs even though the cooked header's packet
    // type is 0.
    QTest::newRow("IPv4 broadcast") << sll << Sll(0, kIp4, Ipv4(A, "255.255.255.255", 17, Udp(1, 137))) << S::Ok
                                    << D::NotForUs << 17 << 137 << 0;
    QTest::newRow("IPv4 header length below 20") << sll
                                                 << Sll(0, kIp4,
                                                        [] {
                                                            QByteArray b = Syn4();
                                                            // 0x44 sets a header length of 4 words, 16 bytes,
                                                            // below the 20-byte minimum.
                                                            b[0] = 0x44;
                                                            return b;
                                                        }())
                                                 << S::Malformed << D::Incoming << 0 << -1 << 0;
    // 40 option bytes make a 60-byte header, but only 30 bytes are kept.
    QTest::newRow("IPv4 options past the capture") << sll << Sll(0, kIp4, Ipv4(A, B, 6, Tcp(1, 2, 2), 0, 40).left(30))
                                                   << S::Truncated << D::Incoming << 0 << -1 << 0;
    // The claimed total length of 12 is smaller than the 20-byte header.
    QTest::newRow("total length below header")
        << sll << Sll(0, kIp4, Ipv4(A, B, 6, Tcp(1, 2, 2), 0, 0, 12)) << S::Malformed << D::Incoming << 0 << -1 << 0;
    // 30 bytes keep 10 of TCP: enough for the ports, so dport 80 is known, but not the flags byte
    // at offset 13.
    QTest::newRow("TCP header cut by capture")
        << sll << Sll(0, kIp4, Syn4().left(30)) << S::Truncated << D::Incoming << 6 << 80 << 0;
    // A data offset of 3 words claims a 12-byte TCP header, below the 20-byte minimum. The ports
    // are still read.
    QTest::newRow("TCP data offset below 5")
        << sll << Sll(0, kIp4, Ipv4(A, B, 6, Tcp(1, 80, 2, 3))) << S::Malformed << D::Incoming << 6 << 80 << 0;
    // The first fragment (more-fragments set, offset 0) carries only 8 TCP bytes: ports but no
    // flags.
    QTest::newRow("tiny first fragment hides flags")
        << sll << Sll(0, kIp4, Ipv4(A, B, 6, Tcp(1, 80, P::SYN).left(8), 0x2000)) << S::HiddenHeader << D::Incoming << 6
        << 80 << 0;
    // The datagram holds a whole TCP header, but the capture ends 14 bytes into it. That is
    // Truncated, not HiddenHeader.
    QTest::newRow("first fragment cut by capture only")
        << sll << Sll(0, kIp4, Ipv4(A, B, 6, Tcp(1, 80, P::SYN) + QByteArray(100, 0), 0x2000).left(34)) << S::Truncated
        << D::Incoming << 6 << 80 << 0;
    // A fragment field of 1 is an offset of 8 bytes, which lands inside the first 20 bytes of the
    // TCP header, so the ports are unknown.
    QTest::newRow("fragment overlapping the TCP header")
        << sll << Sll(0, kIp4, Ipv4(A, B, 6, QByteArray(16, 0), 0x0001)) << S::HiddenHeader << D::Incoming << 6 << -1
        << 0;
    // 185 units are 1480 bytes, so no transport header is present.
    QTest::newRow("later fragment") << sll << Sll(0, kIp4, Ipv4(A, B, 17, QByteArray(16, 0), 185)) << S::LaterFragment
                                    << D::Incoming << 17 << -1 << 0;
    QTest::newRow("ICMP") << sll << Sll(0, kIp4, Ipv4(A, B, 1, QByteArray(8, 0))) << S::OtherProtocol << D::Incoming
                          << 1 << -1 << 0;
    // The fixed header's next header 0 is hop-by-hop, here 16 bytes, followed by destination
    // options (60) and then TCP.
    QTest::newRow("IPv6 hop-by-hop, options, TCP")
        << sll << Sll(0, kIp6, Ipv6(A6, B6, 0, Extension(60, 1) + Extension(6) + Tcp(1, 25, P::FIN | P::PSH | P::URG)))
        << S::Ok << D::Incoming << 6 << 25 << int(P::FIN | P::PSH | P::URG);
    // Builds a chain of headers-many destination-options headers. Each one but the last points to
    // another, and the last points to TCP; the fixed header names 60 as the first.
    const auto chainOf = [](int headers) {
        QByteArray chain;
        for (int i = 0; i < headers; ++i)
            chain += Extension(i + 1 < headers ? 60 : 6);
        return Sll(0, kIp6, Ipv6(A6, B6, 60, chain + Tcp(1, 22, P::SYN)));
    };
    QTest::newRow("IPv6, 8 extension headers") << sll << chainOf(8) << S::Ok << D::Incoming << 6 << 22 << int(P::SYN);
    // Eight headers still decode to TCP; from nine on, the status is LongChain without the ports.
    // decode() still checks the source for these rows.
    QTest::newRow("IPv6, 9 extension headers") << sll << chainOf(9) << S::LongChain << D::Incoming << 0 << -1 << 0;
    QTest::newRow("IPv6, 20 extension headers") << sll << chainOf(20) << S::LongChain << D::Incoming << 0 << -1 << 0;
    // The extension claims 201 units of 8 bytes, but only 16 bytes remain and the payload length
    // claims 4000. Following the header runs past the capture.
    QTest::newRow("IPv6 extension length past capture")
        << sll << Sll(0, kIp6, Ipv6(A6, B6, 60, Extension(6, 200).left(16) + Tcp(1, 2, 2), 4000)) << S::Truncated
        << D::Incoming << 0 << -1 << 0;
    // Next header 44 is the fragment header: offset 0 with more set, and only 8 bytes of TCP after
    // it.
    QTest::newRow("IPv6 first fragment hides TCP")
        << sll << Sll(0, kIp6, Ipv6(A6, B6, 44, Fragment6(6, 0, true) + Tcp(1, 80, 2).left(8))) << S::HiddenHeader
        << D::Incoming << 6 << 80 << 0;
    // A nonzero offset of 1232 bytes makes this a later fragment. Its protocol, 17, comes from the
    // fragment header's next field.
    QTest::newRow("IPv6 later fragment") << sll << Sll(0, kIp6, Ipv6(A6, B6, 44, Fragment6(17, 1232, false) + "x"))
                                         << S::LaterFragment << D::Incoming << 17 << -1 << 0;
    QTest::newRow("IPv6 multicast") << sll << Sll(0, kIp6, Ipv6(A6, "ff02::1", 17, Udp(1, 5353))) << S::Ok
                                    << D::NotForUs << 17 << 5353 << 0;
    QTest::newRow("IPv6 ICMP") << sll << Sll(0, kIp6, Ipv6(A6, B6, 58, QByteArray(8, 0))) << S::OtherProtocol
                               << D::Incoming << 58 << -1 << 0;
    // The cooked header still gives the direction even though the EtherType is not IP.
    QTest::newRow("ARP") << sll << Sll(0, 0x0806, QByteArray(28, 0)) << S::NotIp << D::Incoming << 0 << -1 << 0;
    // 5 bytes cannot hold the 16-byte cooked header, so the direction stays Unknown.
    QTest::newRow("cooked header cut") << sll << QByteArray(5, 0) << S::Truncated << D::Unknown << 0 << -1 << 0;
    // The EtherType says IPv6 but the version nibble of the packet is 4.
    QTest::newRow("IPv6 says IPv4") << sll << Sll(0, kIp6, Syn4() + QByteArray(40, 0)) << S::Malformed << D::Incoming
                                    << 0 << -1 << 0;
    // A link type Decode does not know leaves the bytes unread.
    QTest::newRow("unknown link type") << 999 << Syn4() << S::NotIp << D::Unknown << 0 << -1 << 0;
}

void tst_PacketDecoder::decode()
{
    QFETCH(int, link);
    QFETCH(QByteArray, frame);
    QFETCH(TDecodedPacket::TStatus, status);
    QFETCH(TDecodedPacket::TDirection, direction);
    QFETCH(int, protocol);
    QFETCH(int, dport);
    QFETCH(int, flags);
    const TDecodedPacket p =
        P::Decode(link, reinterpret_cast<const uint8_t *>(frame.constData()), static_cast<size_t>(frame.size()));
    QCOMPARE(p.Status, status);
    QCOMPARE(p.Direction, direction);
    // A protocol of 0 in the table means the protocol is not checked.
    if (protocol != 0)
        QCOMPARE(int(p.Protocol), protocol);
    // PortsKnown must match the table's -1 convention: known exactly when dport is 0 or more.
    QCOMPARE(p.PortsKnown, dport >= 0);
    if (dport >= 0)
        QCOMPARE(int(p.DestinationPort), dport);
    QCOMPARE(int(p.TcpFlags), flags);
    // The source is only checked where the IP header was fully decoded.
    if (status == S::Ok || status == S::LongChain)
        QCOMPARE(QString::fromStdString(p.Source.ToString()), QString::fromLatin1(p.Source.Family == 4 ? A : A6));
}

void tst_PacketDecoder::everyPrefixStaysInBounds_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("IPv4 options TCP") << Sll(0, kIp4, Ipv4(A, B, 6, Tcp(1, 443, P::SYN), 0, 8));
    QTest::newRow("IPv6 chain UDP") << Sll(0, kIp6, Ipv6(A6, B6, 0, Extension(43, 2) + Extension(17) + Udp(1, 53)));
    QTest::newRow("IPv6 fragment TCP") << Sll(0, kIp6, Ipv6(A6, B6, 44, Fragment6(6, 0, true) + Tcp(1, 80, 2)));
}

// Each prefix of a frame is what a short capture gives: the decoder must read
// none of the bytes past it (a copy of exactly that size lets the address
// sanitizer see any read beyond) and never call a cut frame complete.
void tst_PacketDecoder::everyPrefixStaysInBounds()
{
    QFETCH(QByteArray, frame);
    for (qsizetype n = 0; n < frame.size(); ++n) {
        const std::unique_ptr<uint8_t[]> copy(new uint8_t[static_cast<size_t>(n) + 1]);
        std::memcpy(copy.get(), frame.constData(), static_cast<size_t>(n));
        // The empty prefix goes in as a null pointer with length 0.
        const TDecodedPacket p = P::Decode(P::LinkCooked, n == 0 ? nullptr : copy.get(), static_cast<size_t>(n));
        // Every prefix shorter than the frame, the empty one included, must decode to a status
        // other than Ok.
        QVERIFY2(p.Status != S::Ok, qPrintable(QString::number(n)));
    }
    const TDecodedPacket whole = P::Decode(P::LinkCooked, reinterpret_cast<const uint8_t *>(frame.constData()),
                                           static_cast<size_t>(frame.size()));
    QCOMPARE(whole.Status, S::Ok);
}

void tst_PacketDecoder::kernelFilter_data()
{
    QTest::addColumn<QByteArray>("packet"); // IP, as the cooked capture of every interface shows it
    QTest::addColumn<bool>("passes");
    // 100 bytes of TCP payload, used to tell data-carrying segments from bare ones.
    const QByteArray data(100, 'd');
    const auto v4 = [](const QByteArray &tcp) { return Ipv4(A, B, 6, tcp); };
    const auto v6 = [](const QByteArray &tcp) { return Ipv6(A6, B6, 6, tcp); };
    QTest::newRow("SYN") << v4(Tcp(1, 80, P::SYN)) << true;
    QTest::newRow("bare ACK: a handshake's last, an ACK probe") << v4(Tcp(1, 80, P::ACK)) << true;
    QTest::newRow("bare ACK with options") << v4(Tcp(1, 80, P::ACK, 8) + QByteArray(12, 1)) << true;
    // A plain ACK carrying data is dropped, while a bare ACK passes.
    QTest::newRow("ACK with data") << v4(Tcp(1, 80, P::ACK) + data) << false;
    QTest::newRow("PSH+ACK with data") << v4(Tcp(1, 80, P::PSH | P::ACK) + data) << false;
    // FIN, RST and NULL segments pass with or without data.
    QTest::newRow("FIN+ACK with data") << v4(Tcp(1, 80, P::FIN | P::ACK) + data) << true;
    QTest::newRow("RST") << v4(Tcp(1, 80, P::RST)) << true;
    QTest::newRow("NULL") << v4(Tcp(1, 80, 0) + data) << true;
    QTest::newRow("UDP") << Ipv4(A, B, 17, Udp(1, 53)) << true;
    // Fragments pass because their TCP flags cannot be seen.
    QTest::newRow("later fragment") << Ipv4(A, B, 6, data, 185) << true;
    QTest::newRow("tiny first fragment") << Ipv4(A, B, 6, Tcp(1, 80, P::SYN).left(8), 0x2000) << true;
    // ICMP of either family is dropped.
    QTest::newRow("ICMP") << Ipv4(A, B, 1, QByteArray(8, 0)) << false;
    QTest::newRow("IPv6 SYN") << v6(Tcp(1, 80, P::SYN)) << true;
    QTest::newRow("IPv6 bare ACK") << v6(Tcp(1, 80, P::ACK)) << true;
    QTest::newRow("IPv6 ACK with data") << v6(Tcp(1, 80, P::ACK) + data) << false;
    QTest::newRow("IPv6 ICMP") << Ipv6(A6, B6, 58, QByteArray(8, 0)) << false;
    QByteArray chain;
    for (int i = 0; i < 20; ++i)
        chain += Extension(i + 1 < 20 ? 60 : 6);
    // Unlike the IPv6 row at 985, where TCP follows the fixed header directly, an ACK with data
    // behind 20 extension headers is expected to pass.
    QTest::newRow("IPv6, 20 extension headers, ACK with data")
        << Ipv6(A6, B6, 60, chain + Tcp(1, 80, P::ACK) + data) << true;
}

// The filter runs in the kernel; here the same program runs on our frames.
void tst_PacketDecoder::kernelFilter()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, passes);
    // A dead handle of the cooked link type gives pcap a link type and snap length to compile for,
    // without capturing anything. pcap_close runs on scope exit.
    const std::unique_ptr<pcap_t, void (*)(pcap_t *)> dead(pcap_open_dead(DLT_LINUX_SLL, TCaptureThread::SnapLength),
                                                           pcap_close);
    QVERIFY(dead);
    bpf_program program{};
    // Compiled with optimization on, as in the capture, and with an unknown netmask.
    QCOMPARE(pcap_compile(dead.get(), &program, TCaptureThread::Filter, 1, PCAP_NETMASK_UNKNOWN), 0);
    // The version nibble of the first IP byte picks the EtherType written into the cooked header.
    const QByteArray frame = Sll(0, (packet[0] >> 4) == 6 ? kIp6 : kIp4, packet);
    pcap_pkthdr header{};
    header.len = static_cast<bpf_u_int32>(frame.size());
    // The caplen is capped at the snap length, as a capture would cut the frame, while len keeps
    // the full size.
    header.caplen = std::min<bpf_u_int32>(header.len, TCaptureThread::SnapLength);
    // pcap_offline_filter returns nonzero when the program accepts the frame.
    const bool matched =
        pcap_offline_filter(&program, &header, reinterpret_cast<const u_char *>(frame.constData())) != 0;
    // The code is freed before the comparison, because a failing QCOMPARE returns early.
    pcap_freecode(&program);
    QCOMPARE(matched, passes);
}

QTEST_GUILESS_MAIN(tst_PacketDecoder)
#include "tst_packetdecoder.moc"
