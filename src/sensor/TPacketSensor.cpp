#include "sensor/TPacketSensor.h"

#include <QMetaObject>
#include <QPointer>

#include "platform/ApplicationCore.h"
#include "sensor/TCaptureThread.h"

TPacketSensor::TPacketSensor(QObject *parent) : QObject(parent) {}

TPacketSensor::~TPacketSensor()
{
    Stop();
}

bool TPacketSensor::Start(const TSensorSettings &settings, const std::string &device)
{
    Stop();
    error_.clear();
    permissionDenied_ = false;
    auto capture =
        std::make_unique<TCaptureThread>(settings, &tripwires_, [this](const TScanEvent &event) { Accept(event); });
    if (!capture->Open(device, error_, permissionDenied_))
        return false;
    capture->Start();
    capture_ = std::move(capture);
    return true;
}

void TPacketSensor::Stop()
{
    // Joins the thread: nothing calls Accept afterwards.
    capture_.reset();
    const std::lock_guard lock(mutex_);
    pending_.clear();
    lostStarts_ = 0;
}

uint64_t TPacketSensor::PacketsSeen() const
{
    return capture_ ? capture_->PacketsSeen() : 0;
}

uint64_t TPacketSensor::KernelDrops() const
{
    return capture_ ? capture_->KernelDrops() : 0;
}

void TPacketSensor::Accept(const TScanEvent &event)
{
    bool post = false;
    {
        const std::lock_guard lock(mutex_);
        if (event.Phase == TScanEvent::TPhase::Updated) {
            for (TScanEvent &waiting : pending_) {
                if (waiting.Id == event.Id && waiting.Phase == TScanEvent::TPhase::Updated) {
                    waiting = event;
                    return;
                }
            }
        }
        if (pending_.size() >= static_cast<size_t>(MaxPending)) {
            // The GUI thread is not keeping up: say how many scans went
            // unreported rather than queue without bound.
            if (event.Phase == TScanEvent::TPhase::Started)
                ++lostStarts_;
            else if (event.Phase == TScanEvent::TPhase::Suppressed)
                lostStarts_ += event.Count;
            return;
        }
        pending_.push_back(event);
        if (!drainPosted_) {
            drainPosted_ = true;
            post = true;
        }
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { Drain(); }, Qt::QueuedConnection);
}

void TPacketSensor::Drain()
{
    std::deque<TScanEvent> batch;
    uint32_t lost = 0;
    {
        const std::lock_guard lock(mutex_);
        batch.swap(pending_);
        lost = lostStarts_;
        lostStarts_ = 0;
        drainPosted_ = false;
    }
    if (lost > 0) {
        TScanEvent summary;
        summary.Phase = TScanEvent::TPhase::Suppressed;
        summary.Count = lost;
        batch.push_back(summary);
    }
    const QPointer<TPacketSensor> self(this);
    for (const TScanEvent &event : batch) {
        if (!self || !OnScan)
            return;
        ApplicationCore::Guard(this, [&] { OnScan(event); });
    }
}
