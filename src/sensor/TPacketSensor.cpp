/*
 * Drives the capture that the privileged helper runs for this program, over the helper's sensor
 * socket. Start sends the trip-wire set and a start request, then waits, bounded, for the helper
 * to state the capture's state. Only on Running does it install a socket notifier, whose presence
 * is what Running() and later steps test. From then on ReadMessages drains the socket from the
 * event loop and Take routes each message to OnScan or the counters. Fail or Stop removes the
 * notifier so nothing more is read.
 */
#include "sensor/TPacketSensor.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include <poll.h>

#include <QPointer>
#include <QSocketNotifier>

#include "helper/HelperProtocol.h"
#include "platform/ApplicationCore.h"
#include "platform/PrivilegedHelper.h"
#include "sensor/TPortSet.h"
#include "sensor/TSensorWire.h"

namespace {

PrivilegedHelper &Helper()
{
    return PrivilegedHelper::Instance();
}

} // namespace

TPacketSensor::TPacketSensor(QObject *parent) : QObject(parent) {}

TPacketSensor::~TPacketSensor()
{
    Stop();
}

bool TPacketSensor::Start(const TSensorSettings &settings, const std::string &device)
{
    // Stopping first lets Start be called on a running sensor, and the error fields are reset so
    // they describe only this attempt.
    Stop();
    error_.clear();
    stopReason_.clear();
    permissionDenied_ = false;
    const int socket = Helper().SensorSocket();
    // A negative socket means the helper is not available; this is reported as a permission
    // problem with the helper's own explanation.
    if (socket < 0) {
        permissionDenied_ = true;
        error_ = Helper().Problem();
        return false;
    }
    if (!TSensorWire::IsDeviceName(device)) {
        error_ = "no such capture device: " + device;
        return false;
    }
    SendTripwires();
    // A failed send is recorded against the helper through MarkEnded, and its Problem() text
    // becomes the error.
    if (!helperwire::Send(socket, TSensorWire::EncodeStart(settings, device))) {
        Helper().MarkEnded("its sensor channel closed");
        permissionDenied_ = true;
        error_ = Helper().Problem();
        return false;
    }
    uint32_t state = 0;
    std::string reason;
    if (!AwaitStatus(socket, state, reason)) {
        error_ = Helper().Problem();
        return false;
    }
    if (state != TSensorWire::TStatusMessage::Running) {
        permissionDenied_ = state == TSensorWire::TStatusMessage::PermissionDenied;
        // When a denial comes with no problem text from the helper, the reason from the status
        // message is used instead.
        error_ = permissionDenied_ ? Helper().Problem() : reason;
        if (error_.empty())
            error_ = reason;
        return false;
    }
    // The notifier is created only after Running, so Running() is true only for a capture the
    // helper confirmed.
    notifier_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TPacketSensor::ReadMessages);
    return true;
}

bool TPacketSensor::AwaitStatus(int socket, uint32_t &state, std::string &reason)
{
    // The helper answers at once with the capture's state; events and counters
    // of a capture stopped a moment ago may still come first.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(PrivilegedHelper::AnswerTimeoutMs);
    std::vector<uint8_t> buffer(helperwire::MaxPacket);
    for (;;) {
        // The remaining time is recomputed on each pass, so skipped or interrupted reads never
        // stretch the wait past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{socket, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            Helper().MarkEnded("it did not answer the sensor's start");
            return false;
        }
        const ssize_t n = helperwire::Receive(socket, buffer.data(), buffer.size(), nullptr, false);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
        const uint16_t type = helperwire::TypeOf(buffer.data(), size);
        // Events and counters left from an earlier capture are skipped. Any other message must
        // decode as a status; otherwise, as with a closed socket (n == 0), the helper is marked
        // ended.
        if (n > 0 && (type == TSensorWire::ScanEvent || type == TSensorWire::CaptureStats))
            continue;
        if (n > 0 && TSensorWire::DecodeStatus(buffer.data(), size, state, reason))
            return true;
        Helper().MarkEnded(n == 0 ? "it ended" : "it answered the sensor's start with something else");
        return false;
    }
}

void TPacketSensor::Stop()
{
    if (!notifier_)
        return;
    // The notifier goes first, so Running() turns false and a second Stop returns before sending
    // another stop request.
    notifier_.reset();
    const int socket = Helper().SensorSocket();
    if (socket >= 0)
        helperwire::Send(socket, TSensorWire::EncodeStop(), -1, false);
}

void TPacketSensor::SetTripwires(const std::vector<uint16_t> &ports)
{
    tripwires_.Clear();
    for (const uint16_t port : ports)
        tripwires_.Set(port, true);
    SendTripwires();
}

void TPacketSensor::SendTripwires()
{
    const int socket = Helper().SensorSocket();
    if (socket < 0)
        return;
    const auto message = std::make_unique<TSensorWire::TTripwiresMessage>(TSensorWire::EncodeTripwires(tripwires_));
    helperwire::Send(socket, *message);
}

void TPacketSensor::ReadMessages()
{
    // OnScan runs outside code that may delete this sensor; the guarded pointer lets the loop
    // notice and stop touching members.
    const QPointer<TPacketSensor> self(this);
    std::vector<uint8_t> buffer(helperwire::MaxPacket);
    // At most MaxMessagesPerPass messages are read per activation; the rest wait for the next one.
    // A Fail clears notifier_ and ends the loop.
    for (int i = 0; i < MaxMessagesPerPass && self && notifier_; ++i) {
        const int socket = Helper().SensorSocket();
        if (socket < 0)
            return Fail(Helper().Problem());
        const ssize_t n = helperwire::Receive(socket, buffer.data(), buffer.size(), nullptr, false);
        // An empty socket or an interrupted read ends the pass without error.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n == 0)
            return Fail("the privileged helper ended");
        if (n < 0 || !Take(buffer.data(), static_cast<size_t>(n)))
            return Fail("the privileged helper sent a malformed message");
    }
}

bool TPacketSensor::Take(const uint8_t *data, size_t size)
{
    switch (helperwire::TypeOf(data, size)) {
    case TSensorWire::ScanEvent: {
        TScanEvent event;
        if (!TSensorWire::DecodeEvent(data, size, event))
            return false;
        // A Stopped event from the helper goes through Fail, so the sensor stops and emits its own
        // single Stopped event.
        if (event.Phase == TScanEvent::TPhase::Stopped) {
            Fail("the capture device failed");
            return true;
        }
        if (OnScan)
            ApplicationCore::Guard(this, [&] { OnScan(event); });
        return true;
    }
    case TSensorWire::CaptureStats:
        return TSensorWire::DecodeStats(data, size, counters_);
    case TSensorWire::CaptureStatus: {
        uint32_t state = 0;
        std::string reason;
        // A status that arrives after the start is checked for form only; its contents are not
        // used.
        return TSensorWire::DecodeStatus(data, size, state, reason);
    }
    default:
        return false;
    }
}

void TPacketSensor::Fail(const std::string &reason)
{
    // Without a notifier the sensor is already stopped, so a failure is reported only once.
    if (!notifier_)
        return;
    notifier_.reset();
    stopReason_ = reason;
    // A helper that broke its protocol is not asked for anything again.
    if (reason != "the capture device failed")
        Helper().MarkEnded(reason);
    if (OnScan) {
        TScanEvent stopped;
        stopped.Phase = TScanEvent::TPhase::Stopped;
        ApplicationCore::Guard(this, [&] { OnScan(stopped); });
    }
}
