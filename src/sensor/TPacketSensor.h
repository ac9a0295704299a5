#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>

#include "sensor/TPortSet.h"
#include "sensor/TScanEvent.h"
#include "sensor/TSensorSettings.h"

class TCaptureThread;

// The packet sensor as the program sees it: started on the GUI thread, it
// runs its capture thread and delivers scan events through OnScan on the
// thread it lives in. Destroying it stops and joins the capture thread;
// events not yet delivered are dropped.
class TPacketSensor : public QObject {
    Q_OBJECT
public:
    // Events waiting for the GUI thread; beyond this an update replaces the
    // waiting one of its scan, and new scans are counted as suppressed.
    static constexpr int MaxPending = 256;

    explicit TPacketSensor(QObject *parent = nullptr);
    ~TPacketSensor() override;

    // Opens the capture ("any": every interface) and starts the thread; false
    // with ErrorText() when it cannot, PermissionDenied() when for lack of
    // CAP_NET_RAW.
    bool Start(const TSensorSettings &settings, const std::string &device = "any");
    void Stop();
    bool Running() const { return capture_ != nullptr; }
    const std::string &ErrorText() const { return error_; }
    bool PermissionDenied() const { return permissionDenied_; }

    // Ports a single packet may touch to count as a scan (our listeners).
    TPortSet &Tripwires() { return tripwires_; }

    uint64_t PacketsSeen() const;
    uint64_t KernelDrops() const;

    std::function<void(const TScanEvent &)> OnScan;

private:
    void Accept(const TScanEvent &event); // capture thread
    void Drain();                         // this object's thread

    TPortSet tripwires_;
    std::unique_ptr<TCaptureThread> capture_;
    std::string error_;
    bool permissionDenied_ = false;

    std::mutex mutex_;
    std::deque<TScanEvent> pending_;
    bool drainPosted_ = false;
    uint32_t lostStarts_ = 0;
};
