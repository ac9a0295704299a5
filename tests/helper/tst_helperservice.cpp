// The privileged helper's request handling: every request a caller can send
// is either granted exactly as asked or refused with a reason, and never
// leaves the helper holding a descriptor. Runs as root in a private network
// namespace, so port 6 is free and the helper's capability is real.

#include <QTest>

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "helper/Capabilities.h"
#include "helper/HelperProtocol.h"
#include "helper/THelperService.h"
#include "helper/TLowPortPolicy.h"
#include "sensor/TSensorWire.h"
#include "support/SkipOrFail.h"
#include "HelperTestSupport.h"

using helpertest::LocalPort;
using helpertest::OpenDescriptors;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the message's raw memory, padding included, so rows can be tampered with byte by byte.
template <class T> Bytes BytesOf(const T &message)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&message);
    return Bytes(p, p + sizeof message);
}

// Sequence 42 is what a granted reply must echo. The address is parsed as dotted IPv4 text into
// the request.
helperwire::TListenRequest Request(uint16_t port, const char *address = "0.0.0.0")
{
    helperwire::TListenRequest request{};
    request.Header =
        helperwire::HeaderFor<helperwire::TListenRequest>(static_cast<uint16_t>(helperwire::TType::Listen));
    request.Sequence = 42;
    inet_pton(AF_INET, address, request.Address);
    request.Port = port;
    return request;
}

// Two seqpacket socket pairs. Index 1 of each goes to the service, and index 0 is the program's
// end that the test reads. The destructor closes all four.
struct Channels {
    int control[2] = {-1, -1};
    int sensor[2] = {-1, -1};
    Channels()
    {
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control);
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sensor);
    }
    ~Channels()
    {
        for (const int fd : {control[0], control[1], sensor[0], sensor[1]})
            close(fd);
    }
};

} // namespace

class tst_HelperService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void listenRequests_data();
    void listenRequests();
    void portInUseIsRefused();
    void sensorMessages_data();
    void sensorMessages();
    void policyFile_data();
    void policyFile();
    void helloSaysWhatItMayDo();
};

// Without the bind capability the tests cannot pass; SKIP_OR_FAIL_ON_CI decides whether that skips
// or fails.
void tst_HelperService::initTestCase()
{
    if (!(Capabilities::Read().Effective & Capabilities::NetBindService))
        SKIP_OR_FAIL_ON_CI("needs CAP_NET_BIND_SERVICE (root in a private network namespace)");
}

// In each row, error 0 means granted, and reason only has to appear somewhere in the refusal text.
void tst_HelperService::listenRequests_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<uint64_t>("capabilities");
    QTest::addColumn<int>("error"); // 0: granted
    QTest::addColumn<QString>("reason");

    const auto packet = [](const Bytes &bytes) {
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    };
    const uint64_t all = Capabilities::HelperSet;
    // Port 6 is in the default policy, whose list the hello test shows as 6, 60, 120, 201, 407,
    // 850.
    QTest::newRow("port 6") << packet(BytesOf(Request(6))) << all << 0 << QString();
    QTest::newRow("port 6 on loopback only") << packet(BytesOf(Request(6, "127.0.0.1"))) << all << 0 << QString();
    QTest::newRow("port not allowed") << packet(BytesOf(Request(22))) << all << EACCES
                                      << "port 22 is not among the low ports allowed";
    // Ports from 1024 up need no privilege, so the helper refuses them with EINVAL rather than
    // EACCES.
    QTest::newRow("port 1024 needs no helper")
        << packet(BytesOf(Request(1024))) << all << EINVAL << "port 1024 needs no privilege";
    QTest::newRow("port 0") << packet(BytesOf(Request(0))) << all << EINVAL << "does not take this request";
    QTest::newRow("address not ours") << packet(BytesOf(Request(6, "192.0.2.1"))) << all << EADDRNOTAVAIL << "port 6: ";
    // A helper holding only NetRaw must refuse to bind, even for an allowed port.
    QTest::newRow("helper without the capability")
        << packet(BytesOf(Request(6))) << Capabilities::NetRaw << EACCES << "lacks cap_net_bind_service";

    Bytes wrongType = BytesOf(Request(6));
    // Byte 4 is set to 99, which this row expects to be refused as an unknown type.
    wrongType[4] = 99;
    QTest::newRow("unknown type") << packet(wrongType) << all << EPROTO << "does not take this request";
    Bytes wrongMagic = BytesOf(Request(6));
    wrongMagic[0] ^= 0xff;
    QTest::newRow("wrong magic") << packet(wrongMagic) << all << EPROTO << "does not take this request";
    Bytes truncated = BytesOf(Request(6));
    truncated.resize(truncated.size() - 1);
    QTest::newRow("truncated") << packet(truncated) << all << EPROTO << "does not take this request";
    Bytes oversized = BytesOf(Request(6));
    // One byte short and 100 bytes extra are both refused, so the packet size must match exactly.
    oversized.resize(oversized.size() + 100, 0xee);
    QTest::newRow("oversized") << packet(oversized) << all << EPROTO << "does not take this request";
    Bytes reserved = BytesOf(Request(6));
    // The framing stays valid, so a nonzero last byte is refused with EINVAL, not EPROTO.
    reserved.back() = 1;
    QTest::newRow("reserved field set") << packet(reserved) << all << EINVAL << "does not take this request";
    QTest::newRow("empty") << QByteArray() << all << EPROTO << "does not take this request";
    QTest::newRow("garbage") << QByteArray(300, '\x5a') << all << EPROTO << "does not take this request";
}

void tst_HelperService::listenRequests()
{
    QFETCH(QByteArray, packet);
    QFETCH(uint64_t, capabilities);
    QFETCH(int, error);
    QFETCH(QString, reason);
    // No channels are passed because control handling needs none.
    const THelperService service(TLowPortPolicy::Defaults(), capabilities, -1, -1);
    // Comparing the descriptor count before and after shows that no path, granted or refused,
    // leaves a descriptor behind.
    const int before = OpenDescriptors();
    int passFd = -1;
    const helperwire::TListenReply reply = service.HandleControl(packet.constData(), size_t(packet.size()), passFd);
    QCOMPARE(reply.Error, error);
    if (error == 0) {
        QVERIFY(passFd >= 0);
        QCOMPARE(reply.Sequence, 42u);
        QCOMPARE(LocalPort(passFd), uint16_t(6));
        int listening = 0;
        socklen_t length = sizeof listening;
        // SO_ACCEPTCONN reads 1 only if listen() was called on the socket.
        QCOMPARE(getsockopt(passFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length), 0);
        QCOMPARE(listening, 1);
        // Closed before the final count, so a grant ends with the same number of descriptors as
        // before.
        close(passFd);
    } else {
        QCOMPARE(passFd, -1);
        const std::string text = helperwire::GetText(reply.Reason);
        QVERIFY2(text.find(reason.toStdString()) != std::string::npos, text.c_str());
    }
    QCOMPARE(OpenDescriptors(), before);
}

void tst_HelperService::portInUseIsRefused()
{
    const THelperService service(TLowPortPolicy::Defaults(), Capabilities::HelperSet, -1, -1);
    const Bytes request = BytesOf(Request(6));
    int first = -1, second = -1;
    // The first socket stays open while the second request is made, so the second bind finds the
    // port taken.
    QCOMPARE(service.HandleControl(request.data(), request.size(), first).Error, 0);
    const helperwire::TListenReply reply = service.HandleControl(request.data(), request.size(), second);
    close(first);
    QCOMPARE(reply.Error, EADDRINUSE);
    QCOMPARE(second, -1);
    QCOMPARE(helperwire::GetText(reply.Reason), std::string("port 6 is in use by another program"));
}

// "taken" means HandleSensor accepted the packet. The test also expects why to be empty exactly
// when it was taken.
void tst_HelperService::sensorMessages_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("taken");
    const auto packet = [](const auto &message) {
        return QByteArray(reinterpret_cast<const char *>(&message), sizeof message);
    };
    QTest::newRow("stop without a capture") << packet(TSensorWire::EncodeStop()) << true;
    const auto tripwires = std::make_unique<TSensorWire::TTripwiresMessage>(TSensorWire::EncodeTripwires(TPortSet{}));
    QTest::newRow("trip-wires") << packet(*tripwires) << true;
    QByteArray cut = packet(*tripwires);
    // Dropping the last 8 bytes makes the trip-wire message too short to be accepted.
    cut.chop(8);
    QTest::newRow("trip-wires cut short") << cut << false;
    // Device names with a slash or a blank, and empty names, are refused.
    QTest::newRow("device with a slash") << packet(TSensorWire::EncodeStart({}, "../lo")) << false;
    QTest::newRow("device with a blank") << packet(TSensorWire::EncodeStart({}, "l o")) << false;
    QTest::newRow("empty device") << packet(TSensorWire::EncodeStart({}, "")) << false;
    // A scan event travels from the helper to the program, so the helper refuses one sent to it.
    QTest::newRow("a scan event sent to the helper") << packet(TSensorWire::EncodeEvent({})) << false;
    QTest::newRow("garbage") << QByteArray(64, '\x01') << false;
}

void tst_HelperService::sensorMessages()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, taken);
    const Channels channels;
    // Real channels are given because a refused start is answered on the sensor channel.
    THelperService service(TLowPortPolicy::Defaults(), Capabilities::HelperSet, channels.control[1],
                           channels.sensor[1]);
    std::string why;
    QCOMPARE(service.HandleSensor(packet.constData(), size_t(packet.size()), why), taken);
    QCOMPARE(why.empty(), taken);
    // A packet of start-message size marks the start rows, all of which are refused here.
    if (packet.size() == sizeof(TSensorWire::TStartMessage)) {
        // A refused start is answered, so the program does not wait for nothing.
        uint8_t buffer[helperwire::MaxPacket];
        const ssize_t n = helperwire::Receive(channels.sensor[0], buffer, sizeof buffer, nullptr, false);
        uint32_t state = 0;
        std::string reason;
        QVERIFY(n > 0 && TSensorWire::DecodeStatus(buffer, size_t(n), state, reason));
        // The answer to a refused start must decode as a Failed status.
        QCOMPARE(state, uint32_t(TSensorWire::TStatusMessage::Failed));
    }
}

void tst_HelperService::policyFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("allowed"); // List(), or empty for "refused as a whole"
    // Text after # is ignored, commas and blanks separate entries, and 60-62 expands, giving "6,
    // 22, 60, 61, 62".
    QTest::newRow("ports and ranges") << "# ours\n6, 22\n60-62 # monitor\n" << 0644 << "6, 22, 60, 61, 62";
    // An empty file is read without error, so Source stays the file's path even though List
    // reports none.
    QTest::newRow("empty file allows nothing") << "" << 0600 << "none";
    QTest::newRow("port 1024 is not low") << "6 1024" << 0644 << "";
    QTest::newRow("reversed range") << "62-60" << 0644 << "";
    QTest::newRow("words") << "ssh" << 0644 << "";
    QTest::newRow("negative") << "-6" << 0644 << "";
    // A file that group or others may write is refused as a whole, as are bad entries.
    QTest::newRow("group may write it") << "6" << 0664 << "";
    QTest::newRow("anyone may write it") << "6" << 0646 << "";
}

void tst_HelperService::policyFile()
{
    QFETCH(QString, text);
    QFETCH(int, mode);
    QFETCH(QString, allowed);
    if (geteuid() != 0)
        SKIP_OR_FAIL_ON_CI("the policy file must be owned by root");
    // mkstemp replaces the XXXXXX and opens the file.
    char path[] = "/tmp/harbinet-low-ports-XXXXXX";
    const int fd = mkstemp(path);
    QVERIFY(fd >= 0);
    const QByteArray bytes = text.toUtf8();
    QCOMPARE(write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    QCOMPARE(fchmod(fd, mode_t(mode)), 0);
    close(fd);
    const TLowPortPolicy policy = TLowPortPolicy::Load(path);
    // Unlinked right after Load, since the policy keeps only what it parsed.
    unlink(path);
    if (allowed.isEmpty()) {
        QCOMPARE(policy.List(), std::string("none"));
        // A refused file reports none, and its Source explains that no low port is allowed.
        QVERIFY2(policy.Source().find("no low port is allowed") != std::string::npos, policy.Source().c_str());
    } else {
        QCOMPARE(QString::fromStdString(policy.List()), allowed);
        QCOMPARE(policy.Source(), std::string(path));
    }
    // No row may allow 1024, since it is not a low port.
    QVERIFY(!policy.Allows(1024));
}

void tst_HelperService::helloSaysWhatItMayDo()
{
    // Holding only NetBindService announces binding alone, without capture.
    const THelperService bind(TLowPortPolicy::Defaults(), Capabilities::NetBindService, -1, -1);
    QCOMPARE(bind.Hello().Flags, uint32_t(helperwire::THello::CanBind));
    // A missing file falls back to the built-in list, and the policy text names the missing path.
    const THelperService both(TLowPortPolicy::Load("/nonexistent/low-ports"), Capabilities::HelperSet, -1, -1);
    QCOMPARE(both.Hello().Flags, uint32_t(helperwire::THello::CanBind | helperwire::THello::CanCapture));
    QCOMPARE(helperwire::GetText(both.Hello().Policy),
             std::string("low ports allowed (the built-in list (/nonexistent/low-ports does not exist)): 6, 60, "
                         "120, 201, 407, 850"));
}

QTEST_GUILESS_MAIN(tst_HelperService)
#include "tst_helperservice.moc"
