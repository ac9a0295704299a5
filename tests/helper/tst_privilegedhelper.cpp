// The program's side of the privileged helper: the real helper of this build
// tree hands over low ports and captures, the socket layer puts its sockets
// in place, and a helper that is missing, may not run, breaks its protocol
// or ends mid-run costs the low ports and the sensor only, with one clear
// reason and no descriptor left behind. Runs as root in a private network
// namespace.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "helper/Capabilities.h"
#include "platform/PrivilegedHelper.h"
#include "platform/wsock/Winsock.h"
#include "sensor/TPacketSensor.h"
#include "support/SkipOrFail.h"
#include "HelperTestSupport.h"

using helpertest::LocalPort;
using helpertest::OpenDescriptors;

namespace {

// Reads /proc/<pid>/status one line at a time and returns what follows "name:" on the first line
// that starts with it (rfind at position 0 is a prefix test). The leading tab is kept, which is
// why the expected values begin with one. If the field or the process is absent, it returns an
// empty string, so a comparison fails instead of the test crashing.
std::string StatusLine(pid_t pid, const std::string &name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 1);
    return {};
}

// Opens a plain TCP socket to the loopback address on the given port and returns true only if
// connect succeeds. The descriptor is closed in every case.
bool Connects(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

// Lowers this process' own effective CAP_NET_BIND_SERVICE for its lifetime,
// so a low port is the helper's to give, as in the program.
class TWithoutBind {
public:
    // capget fills both data words of the version 3 header. Only the low word's effective bit is
    // cleared, because CAP_NET_BIND_SERVICE lies below bit 32. The permitted set is left alone,
    // which is what lets the destructor raise the bit again.
    TWithoutBind()
    {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1u << CAP_NET_BIND_SERVICE);
        syscall(SYS_capset, &header_, lowered);
    }
    // Puts back the sets saved by the constructor. This works because the permitted set still
    // holds the bit.
    ~TWithoutBind() { syscall(SYS_capset, &header_, saved_); }
    TWithoutBind(const TWithoutBind &) = delete;
    TWithoutBind &operator=(const TWithoutBind &) = delete;

private:
    // Version 3 splits the 64 capability bits over two data structs. Pid 0 selects the calling
    // thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

} // namespace

class tst_PrivilegedHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void realHelperHoldsOnlyItsTwoCapabilities();
    void socketLayerBindsLowPortsThroughTheHelper();
    void helperThatCannotRun_data();
    void helperThatCannotRun();
    void helperThatBreaksItsProtocol_data();
    void helperThatBreaksItsProtocol();
    void helperEndingMidRunStopsOnlyTheSensor();
    void garbageFromTheSensorChannel();

private:
    // Every test shares the one instance. The cleanup slot stops it after each test, so every
    // Start begins from a stopped helper.
    PrivilegedHelper &helper = PrivilegedHelper::Instance();
};

// Skips, or fails on CI, unless this process holds CAP_NET_BIND_SERVICE in its effective set.
// WSAStartup must then return 0 so that the socket layer's calls in the later tests work.
void tst_PrivilegedHelper::initTestCase()
{
    if (!(Capabilities::Read().Effective & Capabilities::NetBindService))
        SKIP_OR_FAIL_ON_CI("needs root in a private network namespace");
    wsock::WSADATA data{};
    QCOMPARE(wsock::WSAStartup(0x0101, &data), 0);
}

// Qt Test runs this after every test function, including failed ones. The helper therefore never
// survives into the next test.
void tst_PrivilegedHelper::cleanup()
{
    helper.Stop();
}

// The helper's effective and permitted sets must equal the same fixed mask, and its inheritable
// and ambient sets must be empty. NoNewPrivs 1 means it cannot gain privileges by exec. Problem()
// is the failure text if Start fails and must be empty once it succeeds.
void tst_PrivilegedHelper::realHelperHoldsOnlyItsTwoCapabilities()
{
    QVERIFY2(helper.Start(HARBINET_HELPER_PATH), helper.Problem().c_str());
    QVERIFY(helper.CanBind());
    QVERIFY(helper.CanCapture());
    QCOMPARE(helper.Problem(), std::string());
    const pid_t pid = helper.Pid();
    QCOMPARE(StatusLine(pid, "CapEff"), std::string("\t0000000000002400"));
    QCOMPARE(StatusLine(pid, "CapPrm"), std::string("\t0000000000002400"));
    QCOMPARE(StatusLine(pid, "CapInh"), std::string("\t0000000000000000"));
    QCOMPARE(StatusLine(pid, "CapAmb"), std::string("\t0000000000000000"));
    QCOMPARE(StatusLine(pid, "NoNewPrivs"), std::string("\t1"));
    // Nothing of the caller's environment reached it.
    std::ifstream environment("/proc/" + std::to_string(pid) + "/environ");
    std::stringstream text;
    text << environment.rdbuf();
    // An empty /proc/<pid>/environ shows the helper started with no environment variables at all.
    QCOMPARE(text.str(), std::string());
    // Passing capabilities on left none ambient in this process.
    QCOMPARE(Capabilities::Read().Ambient, uint64_t(0));
}

// The helper starts before this process lowers its own bind capability, so from then on a low port
// can only come from the helper. Counting descriptors before and after the block shows that
// handovers and refusals leave nothing open.
void tst_PrivilegedHelper::socketLayerBindsLowPortsThroughTheHelper()
{
    QVERIFY(helper.Start(HARBINET_HELPER_PATH));
    const TWithoutBind lowered;
    const int before = OpenDescriptors();
    {
        const wsock::SOCKET s = wsock::socket(AF_INET, SOCK_STREAM, 0);
        wsock::sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(6);
        // With the capability lowered here, a zero return means the socket layer got port 6 by way
        // of the helper.
        QCOMPARE(wsock::bind(s, reinterpret_cast<const wsock::sockaddr *>(&any), sizeof any), 0);
        QCOMPARE(wsock::listen(s, 5), 0);
        // The connect and the accept that follows prove that the descriptor now behind s really
        // listens on port 6.
        QVERIFY(Connects(6));
        const wsock::SOCKET accepted = wsock::accept(s, nullptr, nullptr);
        QVERIFY(accepted != wsock::INVALID_SOCKET);
        wsock::closesocket(accepted);

        // A low port the administrator did not allow: refused, with the reason.
        const wsock::SOCKET other = wsock::socket(AF_INET, SOCK_STREAM, 0);
        any.sin_port = htons(22);
        QVERIFY(wsock::bind(other, reinterpret_cast<const wsock::sockaddr *>(&any), sizeof any) != 0);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEACCES);
        QVERIFY2(helper.LastRefusal().find("port 22 is not among the low ports allowed") != std::string::npos,
                 helper.LastRefusal().c_str());
        // Port 6 again while it listens: in use, as for a plain bind.
        const wsock::SOCKET again = wsock::socket(AF_INET, SOCK_STREAM, 0);
        any.sin_port = htons(6);
        QVERIFY(wsock::bind(again, reinterpret_cast<const wsock::sockaddr *>(&any), sizeof any) != 0);
        QCOMPARE(wsock::WSAGetLastError(), wsock::WSAEADDRINUSE);
        // The sockets that were refused a bind still hold descriptors, so all three are closed
        // before the count is compared.
        for (const wsock::SOCKET socket : {s, other, again})
            wsock::closesocket(socket);
    }
    QCOMPARE(OpenDescriptors(), before);
}

// A nonzero mode copies the real helper beneath a temporary directory at the given relative path
// and sets that mode; 0640 grants execute to no one. The problem column is matched as a substring,
// the remedy exactly. The two missing rows differ only in the remedy that the path's layout
// selects.
void tst_PrivilegedHelper::helperThatCannotRun_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode"); // of a copy of the helper; 0: path as given
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("remedy");
    QTest::newRow("missing") << "/nonexistent/harbinet-helper" << 0 << int(PrivilegedHelper::TState::Missing)
                             << "the privileged helper /nonexistent/harbinet-helper is missing"
                             << "build the target harbinet-helper";
    QTest::newRow("missing, installed layout") << "/nonexistent/libexec/harbinet/harbinet-helper" << 0
                                               << int(PrivilegedHelper::TState::Missing) << "is missing"
                                               << "reinstall the harbinet package";
    QTest::newRow("not executable for this user")
        << "libexec/harbinet/harbinet-helper" << 0640 << int(PrivilegedHelper::TState::NotAllowed)
        << "(members of the group harbinet may)"
        << "join the group: sudo adduser $USER harbinet, then log in again";
}

// After a failed Start, the state must match and no descriptor may remain. Listen must then refuse
// with EACCES, and LastRefusal must repeat Problem, so a refused bind reports the same reason as
// the failed start.
void tst_PrivilegedHelper::helperThatCannotRun()
{
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(int, state);
    QFETCH(QString, problem);
    QFETCH(QString, remedy);
    // The temporary directory and the copy inside it are removed when the test function returns.
    QTemporaryDir dir;
    std::string file = path.toStdString();
    if (mode != 0) {
        // filePath puts the relative path under the temporary directory, and mkpath creates its
        // libexec/harbinet parents before the copy.
        file = dir.filePath(path).toStdString();
        QVERIFY(QDir().mkpath(QFileInfo(QString::fromStdString(file)).path()));
        QVERIFY(QFile::copy(QStringLiteral(HARBINET_HELPER_PATH), QString::fromStdString(file)));
        QCOMPARE(chmod(file.c_str(), mode_t(mode)), 0);
    }
    const int before = OpenDescriptors();
    QVERIFY(!helper.Start(file));
    QCOMPARE(int(helper.State()), state);
    QCOMPARE(OpenDescriptors(), before);
    QVERIFY2(helper.Problem().find(problem.toStdString()) != std::string::npos, helper.Problem().c_str());
    QCOMPARE(QString::fromStdString(helper.Remedy()), remedy);
    int error = 0;
    QCOMPARE(helper.Listen(0, 6, error), -1);
    QCOMPARE(error, EACCES);
    QCOMPARE(helper.LastRefusal(), helper.Problem());
}

// Each mode is passed as an argument to the fake helper. Modes that spoil the hello make Start
// fail. The others pass the start, so the fault only shows at the first request.
void tst_PrivilegedHelper::helperThatBreaksItsProtocol_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("starts");
    QTest::newRow("garbage for a hello") << "garbage-hello" << false;
    QTest::newRow("no hello at all") << "silent" << false;
    QTest::newRow("ends at the first request") << "exit-on-request" << true;
    QTest::newRow("garbage for an answer") << "garbage-reply" << true;
    QTest::newRow("a file for a socket") << "wrong-fd" << true;
}

// If the start fails, the state must be Failed. If it succeeds, the first Listen is refused with
// EACCES, the helper counts as Ended, and the refusal begins with the ended reason plus the
// restart remedy. Stop is called here, before the descriptor count, because cleanup only runs
// after this function returns.
void tst_PrivilegedHelper::helperThatBreaksItsProtocol()
{
    QFETCH(QString, mode);
    QFETCH(bool, starts);
    const int before = OpenDescriptors();
    QCOMPARE(helper.Start(HARBINET_FAKE_HELPER, {mode.toStdString()}), starts);
    if (!starts) {
        QCOMPARE(helper.State(), PrivilegedHelper::TState::Failed);
    } else {
        int error = 0;
        QCOMPARE(helper.Listen(0, 6, error), -1);
        QCOMPARE(error, EACCES);
        QCOMPARE(helper.State(), PrivilegedHelper::TState::Ended);
        QVERIFY2(helper.LastRefusal().find("the privileged helper ended") == 0, helper.LastRefusal().c_str());
        QCOMPARE(helper.Remedy(), std::string("restart Harbinet"));
        // It is not asked again.
        QCOMPARE(helper.Listen(0, 6, error), -1);
    }
    helper.Stop();
    QCOMPARE(OpenDescriptors(), before);
}

void tst_PrivilegedHelper::helperEndingMidRunStopsOnlyTheSensor()
{
    QVERIFY(helper.Start(HARBINET_HELPER_PATH));
    int error = 0;
    // Listen hands back a listening descriptor that the test owns and closes itself. Its bound
    // port must be 6.
    const int port6 = helper.Listen(0, 6, error);
    QVERIFY2(port6 >= 0, helper.LastRefusal().c_str());
    QCOMPARE(LocalPort(port6), uint16_t(6));
    std::vector<TScanEvent> events;
    TPacketSensor sensor;
    sensor.OnScan = [&](const TScanEvent &e) { events.push_back(e); };
    // The sensor captures on the loopback interface "lo" through the running helper.
    QVERIFY2(sensor.Start(TSensorSettings{}, "lo"), sensor.ErrorText().c_str());
    // SIGKILL gives the helper no chance to say goodbye, so the program has to notice the ended
    // channel by itself.
    QCOMPARE(kill(helper.Pid(), SIGKILL), 0);
    // QTRY processes events while it waits up to 5000 ms for the sensor's one Stopped event.
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), size_t(1), 5000);
    QCOMPARE(events[0].Phase, TScanEvent::TPhase::Stopped);
    QCOMPARE(sensor.StopReason(), std::string("the privileged helper ended"));
    QVERIFY(!sensor.Running());
    // What the helper already handed over keeps working.
    QVERIFY(Connects(6));
    close(port6);
    // After the helper has ended, a new request is refused with the ended reason.
    QCOMPARE(helper.Listen(0, 6, error), -1);
    QVERIFY2(helper.LastRefusal().find("the privileged helper ended") == 0, helper.LastRefusal().c_str());
}

// The fake helper answers on the sensor channel with malformed data. The sensor must stop with the
// malformed-message reason, and the whole helper must count as Ended, not only the sensor.
void tst_PrivilegedHelper::garbageFromTheSensorChannel()
{
    QVERIFY(helper.Start(HARBINET_FAKE_HELPER, {"garbage-events"}));
    std::vector<TScanEvent> events;
    TPacketSensor sensor;
    sensor.OnScan = [&](const TScanEvent &e) { events.push_back(e); };
    QVERIFY2(sensor.Start(TSensorSettings{}), sensor.ErrorText().c_str());
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), size_t(1), 5000);
    QCOMPARE(events[0].Phase, TScanEvent::TPhase::Stopped);
    QCOMPARE(sensor.StopReason(), std::string("the privileged helper sent a malformed message"));
    QCOMPARE(helper.State(), PrivilegedHelper::TState::Ended);
}

QTEST_GUILESS_MAIN(tst_PrivilegedHelper)
#include "tst_privilegedhelper.moc"
