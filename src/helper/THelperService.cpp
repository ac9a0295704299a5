/*
 * Runs the privileged helper's loop over two inherited sockets. Run sends the hello, then polls
 * both channels at most 200 ms apart: control packets become listen replies, each carrying a
 * bound, listening socket when granted, and sensor packets start or stop a capture thread or
 * replace its trip-wires. Scan events from the capture thread go through the outbox, which Run
 * flushes on every wake-up, and counters follow once a second while a capture runs. The capture
 * thread is always stopped before the outbox it writes into goes away.
 */
#include "helper/THelperService.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "helper/Capabilities.h"
#include "sensor/TCaptureThread.h"
#include "sensor/TSensorWire.h"

namespace {

// The program's listeners use the same queue length (the socket library's
// least backlog); the kernel caps it at net.core.somaxconn.
constexpr int kBacklog = 4096;
// Longest sleep: the event outbox and the counters are looked at this often.
constexpr int kPollMs = 200;
// Measured on the steady clock, so wall-clock changes do not shift it.
constexpr int64_t kStatsMs = 1000;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string PortText(uint16_t port)
{
    return "port " + std::to_string(port);
}

} // namespace

THelperService::THelperService(TLowPortPolicy policy, uint64_t capabilities, int controlFd, int sensorFd)
    : policy_(std::move(policy)), capabilities_(capabilities), control_(controlFd), sensor_(sensorFd), outbox_(sensorFd)
{
}

THelperService::~THelperService()
{
    // The capture thread writes into the outbox: it stops first.
    capture_.reset();
}

helperwire::THello THelperService::Hello() const
{
    helperwire::THello hello{};
    hello.Header = helperwire::HeaderFor<helperwire::THello>(static_cast<uint16_t>(helperwire::TType::Hello));
    // The flags follow the capabilities given to the constructor.
    if (capabilities_ & Capabilities::NetBindService)
        hello.Flags |= helperwire::THello::CanBind;
    if (capabilities_ & Capabilities::NetRaw)
        hello.Flags |= helperwire::THello::CanCapture;
    // Text longer than the field is cut to ReasonLength - 1 characters.
    helperwire::SetText(hello.Policy, "low ports allowed (" + policy_.Source() + "): " + policy_.List());
    return hello;
}

helperwire::TListenReply THelperService::HandleControl(const void *data, size_t size, int &passFd) const
{
    passFd = -1;
    helperwire::TListenReply reply{};
    reply.Header =
        helperwire::HeaderFor<helperwire::TListenReply>(static_cast<uint16_t>(helperwire::TType::ListenReply));
    helperwire::TListenRequest request{};
    // A packet of the wrong size, magic or type gets EPROTO with Sequence 0, since no request
    // could be read.
    if (!helperwire::Read(data, size, static_cast<uint16_t>(helperwire::TType::Listen), request)) {
        reply.Error = EPROTO;
        helperwire::SetText(reply.Reason, "the privileged helper does not take this request");
        return reply;
    }
    reply.Sequence = request.Sequence;
    std::string reason;
    const int fd = ListenOn(request, reason);
    if (fd < 0) {
        // ListenOn returns a negated errno: -EACCES becomes Error EACCES.
        reply.Error = -fd;
        helperwire::SetText(reply.Reason, reason);
    } else {
        passFd = fd;
    }
    return reply;
}

int THelperService::ListenOn(const helperwire::TListenRequest &request, std::string &reason) const
{
    const uint16_t port = request.Port;
    // No socket is made until the request, the port range, the capability and the policy all pass.
    if (port == 0 || request.Reserved != 0) {
        reason = "the privileged helper does not take this request";
        return -EINVAL;
    }
    if (port >= TLowPortPolicy::FirstUnprivileged) {
        reason = PortText(port) + " needs no privilege";
        return -EINVAL;
    }
    if (!(capabilities_ & Capabilities::NetBindService)) {
        reason = "the privileged helper lacks cap_net_bind_service";
        return -EACCES;
    }
    if (!policy_.Allows(port)) {
        reason = PortText(port) + " is not among the low ports allowed (" + policy_.Source() + ")";
        return -EACCES;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -errno;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, request.Address, sizeof request.Address);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0) {
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(fd);
        reason = error == EADDRINUSE ? PortText(port) + " is in use by another program"
                                     : PortText(port) + ": " + std::strerror(error);
        return -error;
    }
    return fd;
}

bool THelperService::HandleSensor(const void *data, size_t size, std::string &why)
{
    switch (helperwire::TypeOf(data, size)) {
    // A bad header gives type 0, which falls to the default case.
    case TSensorWire::StartCapture:
        return StartCapture(data, size, why);
    case TSensorWire::StopCapture:
        if (!TSensorWire::DecodeStop(data, size)) {
            why = "bad stop message";
            return false;
        }
        capture_.reset();
        return true;
    case TSensorWire::Tripwires:
        if (TSensorWire::DecodeTripwires(data, size, tripwires_))
            return true;
        why = "bad trip-wire message";
        return false;
    default:
        why = "unknown message";
        return false;
    }
}

bool THelperService::StartCapture(const void *data, size_t size, std::string &why)
{
    TSensorSettings settings;
    std::string device;
    if (!TSensorWire::DecodeStart(data, size, settings, device)) {
        why = "bad start message";
        SendStatus(TSensorWire::TStatusMessage::Failed, "the privileged helper does not take this request");
        return false;
    }
    // The previous capture stops before the new one is built, so two never write to the outbox at
    // once.
    capture_.reset();
    auto capture = std::make_unique<TCaptureThread>(settings, &tripwires_,
                                                    [this](const TScanEvent &event) { outbox_.Push(event); });
    std::string error;
    bool permissionDenied = false;
    if (!capture->Open(device, error, permissionDenied)) {
        SendStatus(permissionDenied ? TSensorWire::TStatusMessage::PermissionDenied
                                    : TSensorWire::TStatusMessage::Failed,
                   permissionDenied ? "the privileged helper lacks cap_net_raw" : error);
        // True because the message itself was good; the failure reaches the program as a status.
        return true;
    }
    capture->Start();
    // capture_ is set only after Open succeeded and the thread started.
    capture_ = std::move(capture);
    SendStatus(TSensorWire::TStatusMessage::Running, {});
    return true;
}

void THelperService::SendStatus(uint32_t state, const std::string &reason)
{
    // Non-blocking and unchecked: a status the socket cannot take at once is lost.
    helperwire::Send(sensor_, TSensorWire::EncodeStatus(state, reason), -1, false);
}

void THelperService::SendStats()
{
    if (!capture_)
        return;
    TSensorWire::TCounters counters;
    counters.Seen = capture_->PacketsSeen();
    counters.Counted = capture_->PacketsCounted();
    counters.Drops = capture_->KernelDrops();
    counters.Suppressed = capture_->ScansSuppressed();
    counters.Evicted = capture_->SourcesEvicted();
    counters.SlowDropped = capture_->SlowSourcesDropped();
    counters.Tracked = capture_->SourcesTracked();
    helperwire::Send(sensor_, TSensorWire::EncodeStats(counters), -1, false);
}

template <class F> bool THelperService::Serve(int channel, F handle)
{
    std::vector<uint8_t> buffer(helperwire::MaxPacket);
    // The cap returns control to Run, so the other channel is served in the same wake-up.
    for (int i = 0; i < MaxPacketsPerPass; ++i) {
        const ssize_t n = helperwire::Receive(channel, buffer.data(), buffer.size(), nullptr, false);
        // 0 means the program closed its end.
        if (n == 0)
            return false;
        // EAGAIN means the channel is drained for now, not failed.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0 && errno != EMSGSIZE)
            return false;
        // A packet cut short (EMSGSIZE) is handled as an empty one: refused.
        handle(buffer.data(), n < 0 ? size_t{0} : static_cast<size_t>(n));
    }
    return true;
}

bool THelperService::ServeControl()
{
    return Serve(control_, [this](const uint8_t *data, size_t size) {
        int passFd = -1;
        const helperwire::TListenReply reply = HandleControl(data, size, passFd);
        // A program that does not read its answers only loses them.
        helperwire::Send(control_, reply, passFd, false);
        // The helper keeps no listening socket: its copy is closed once sending was tried, whether
        // or not it went out.
        if (passFd >= 0)
            ::close(passFd);
    });
}

bool THelperService::ServeSensor()
{
    return Serve(sensor_, [this](const uint8_t *data, size_t size) {
        std::string why;
        // Cut packets arrive with size 0 and are ignored; why is not reported.
        if (size > 0)
            HandleSensor(data, size, why);
    });
}

int THelperService::Run()
{
    // Sent blocking; if the hello cannot go out the helper ends with status 1.
    if (!helperwire::Send(control_, Hello()))
        return 1;
    pollfd fds[2] = {{control_, POLLIN, 0}, {sensor_, POLLIN, 0}};
    int64_t lastStats = NowMs();
    for (;;) {
        const int ready = ::poll(fds, 2, kPollMs);
        // EINTR goes round again; any other poll failure ends the loop.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            // Hang-up and error events also lead into Serve, where Receive reports the closed or
            // failed channel and the loop stops.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && !ServeControl())
                break;
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && !ServeSensor())
                break;
        }
        // Runs on every wake-up, timeouts included, so events the socket refused earlier go out; a
        // broken sensor channel ends the loop.
        if (!outbox_.Flush())
            break;
        const int64_t now = NowMs();
        if (now - lastStats >= kStatsMs) {
            lastStats = now;
            SendStats();
        }
    }
    // The capture stops before Run returns, as its thread writes into the outbox.
    capture_.reset();
    return 0;
}
