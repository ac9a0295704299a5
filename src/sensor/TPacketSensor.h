#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "sensor/TPortSet.h"
#include "sensor/TScanEvent.h"
#include "sensor/TSensorWire.h"
#include "sensor/TSensorSettings.h"

class QSocketNotifier;

// The packet sensor as the program sees it. Capturing needs CAP_NET_RAW,
// which only the privileged helper holds: the sensor asks the helper to
// capture, keeps its trip-wire ports current, and delivers the helper's scan
// events through OnScan on the GUI thread. Each message is checked before it
// is used; a helper that ends or sends something malformed stops the sensor
// with one event (Phase Stopped) and StopReason() saying why.
class TPacketSensor : public QObject {
    Q_OBJECT
public:
    // Messages read per notification, so a busy helper cannot hold the loop.
    static constexpr int MaxMessagesPerPass = 64;

    explicit TPacketSensor(QObject *parent = nullptr);
    ~TPacketSensor() override;

    // Asks the helper to capture on device ("any": every interface) and waits
    // (bounded) for its answer; false with ErrorText(), PermissionDenied()
    // when the helper may not capture or does not run.
    bool Start(const TSensorSettings &settings, const std::string &device = "any");
    void Stop();
    bool Running() const { return notifier_ != nullptr; }
    const std::string &ErrorText() const { return error_; }
    bool PermissionDenied() const { return permissionDenied_; }
    const std::string &StopReason() const { return stopReason_; }

    // Ports a single packet may touch to count as a scan (our listeners).
    void SetTripwires(const std::vector<uint16_t> &ports);
    bool IsTripwire(uint16_t port) const { return tripwires_.Contains(port); }

    // The helper's counters, as of its last report (about once a second).
    uint64_t PacketsSeen() const { return counters_.Seen; }
    uint64_t KernelDrops() const { return counters_.Drops; }
    uint64_t SourcesTracked() const { return counters_.Tracked; }
    uint64_t SourcesEvicted() const { return counters_.Evicted; }

    std::function<void(const TScanEvent &)> OnScan;

private:
    // Waits (bounded) for the helper's answer to a start.
    bool AwaitStatus(int socket, uint32_t &state, std::string &reason);
    void ReadMessages();
    // Handles one message; false when it is malformed.
    bool Take(const uint8_t *data, size_t size);
    void Fail(const std::string &reason);
    void SendTripwires();

    std::unique_ptr<QSocketNotifier> notifier_;
    TPortSet tripwires_;
    std::string error_;
    std::string stopReason_;
    bool permissionDenied_ = false;
    TSensorWire::TCounters counters_;
};
