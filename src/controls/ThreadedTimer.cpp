#include "controls/ThreadedTimer.h"

#include <chrono>

#include <QEvent>
#include <QTimerEvent>

#include "platform/ApplicationCore.h"
#include "controls/EOutOfResources.h"

TThreadedTimer::TThreadedTimer(QObject *owner) : QObject(owner), thread_(std::make_unique<TTimerThread>(this)) {}

TThreadedTimer::~TThreadedTimer()
{
    enabled_ = false;
    onTimer_ = nullptr;
    destroying_ = true;
    // Ends and joins the thread at once; a tick it posted dies with this object.
    thread_.reset();
    KillSystemTimer();
}

void TThreadedTimer::SetEnabled(bool value)
{
    if (value == enabled_)
        return;
    enabled_ = value;
    UpdateTimer();
}

void TThreadedTimer::SetInterval(uint32_t value)
{
    if (value == interval_)
        return;
    interval_ = value;
    UpdateTimer();
}

void TThreadedTimer::SetSyncEvent(bool value)
{
    syncEvent_ = value;
    PushDelivery();
}

void TThreadedTimer::SetThreaded(bool value)
{
    if (value == threaded_)
        return;
    threaded_ = value;
    UpdateTimer();
}

void TThreadedTimer::SetThreadPriority(TThreadPriority value)
{
    if (value == priority_)
        return;
    priority_ = value;
    if (threaded_)
        UpdateTimer();
}

void TThreadedTimer::SetOnTimer(TNotifyEvent handler)
{
    const bool switched = static_cast<bool>(handler) != static_cast<bool>(onTimer_);
    onTimer_ = std::move(handler);
    if (switched)
        UpdateTimer();
    else
        PushDelivery();
}

bool TThreadedTimer::Running() const
{
    return threaded_ ? !thread_->Suspended() : systemTimer_ != 0;
}

void TThreadedTimer::PushDelivery()
{
    // Without hand-over the thread calls a copy of the handler, never this
    // object's fields, which belong to the GUI thread.
    TTimerThread::TickHandler direct;
    if (onTimer_)
        direct = [handler = onTimer_, this] { handler(this); };
    thread_->SetDelivery(enabled_, syncEvent_, std::move(direct));
}

void TThreadedTimer::UpdateTimer()
{
    const bool ticking = interval_ != 0 && enabled_ && onTimer_;
    thread_->Suspend();
    KillSystemTimer();
    thread_->SetInterval(interval_);
    PushDelivery();
    if (!ticking)
        return;
    if (threaded_) {
        thread_->SetPriority(priority_);
        thread_->Resume();
        return;
    }
    // Qt takes a signed interval; anything it cannot time is a refusal.
    systemTimer_ = interval_ <= INT32_MAX ? startTimer(std::chrono::milliseconds(interval_)) : 0;
    if (systemTimer_ == 0)
        throw EOutOfResources("Not enough timers available");
}

void TThreadedTimer::KillSystemTimer()
{
    if (systemTimer_ != 0)
        killTimer(std::exchange(systemTimer_, 0));
}

void TThreadedTimer::Tick()
{
    if (enabled_ && !destroying_ && onTimer_)
        onTimer_(this);
}

bool TThreadedTimer::event(QEvent *e)
{
    if (auto token = thread_ ? thread_->AcceptTick(e) : nullptr) {
        // The handler may destroy this timer; only the token is used afterwards.
        ApplicationCore::Guard(this, [&] { Tick(); });
        return true;
    }
    return QObject::event(e);
}

void TThreadedTimer::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != systemTimer_) {
        QObject::timerEvent(e);
        return;
    }
    ApplicationCore::Guard(this, [&] { Tick(); });
}
