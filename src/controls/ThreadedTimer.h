#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "controls/TimerThread.h"

// A timer component that by default ticks from a thread of its own and hands
// each tick to the GUI thread, waiting until it has been handled. In the
// non-threaded mode a Qt timer of the GUI thread ticks instead.
class TThreadedTimer : public QObject {
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    explicit TThreadedTimer(QObject *owner = nullptr);
    ~TThreadedTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t value);
    // Deliver the tick on the GUI thread (true) or on the timer's thread.
    bool SyncEvent() const { return syncEvent_; }
    void SetSyncEvent(bool value);
    bool Threaded() const { return threaded_; }
    void SetThreaded(bool value);
    TThreadPriority ThreadPriority() const { return priority_; }
    void SetThreadPriority(TThreadPriority value);
    const TNotifyEvent &OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

    // True while the thread is resumed (threaded mode) or the Qt timer runs.
    bool Running() const;
    // True while a tick handed to the GUI thread waits to be handled.
    bool TickWaiting() const { return thread_->TickWaiting(); }

protected:
    bool event(QEvent *e) override;
    void timerEvent(QTimerEvent *e) override;

private:
    void UpdateTimer();
    void PushDelivery();
    void Tick();
    void KillSystemTimer();

    bool enabled_ = true;
    uint32_t interval_ = 1000;
    bool syncEvent_ = true;
    bool threaded_ = true;
    TThreadPriority priority_ = tpNormal;
    TNotifyEvent onTimer_;
    bool destroying_ = false;
    int systemTimer_ = 0;
    std::unique_ptr<TTimerThread> thread_;
};
