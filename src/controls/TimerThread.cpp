#include "controls/TimerThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QEvent>

#include "platform/ApplicationCore.h"
#include "platform/ThisProcess.h"

struct TTimerThread::State {
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock.
    QObject *receiver = nullptr; // null once detached: no more posting
    bool ending = false;
    bool running = false;
    uint64_t generation = 0; // bumped by every suspend and resume: restarts the sleep
    uint32_t interval = 1000;
    bool enabled = false;
    bool sync = true;
    TickHandler direct;
    bool tickPending = false;
};

TTimerThread::Token::~Token()
{
    {
        std::lock_guard guard(state_->lock);
        state_->tickPending = false;
    }
    state_->wake.notify_all();
}

int TTimerThread::TickEventType()
{
    static const int type = QEvent::registerEventType();
    return type;
}

TTimerThread::TTimerThread(QObject *receiver) : state_(std::make_shared<State>())
{
    state_->receiver = receiver;
    TickEventType(); // registered here, on the GUI thread, not first from the timer thread
    thread_ = std::thread(&TTimerThread::Run, state_);
}

TTimerThread::~TTimerThread()
{
    {
        std::lock_guard guard(state_->lock);
        state_->receiver = nullptr;
        state_->direct = nullptr;
        state_->ending = true;
    }
    state_->wake.notify_all();
    thread_.join();
}

uint32_t TTimerThread::Interval() const
{
    std::lock_guard guard(state_->lock);
    return state_->interval;
}

void TTimerThread::SetInterval(uint32_t value)
{
    std::lock_guard guard(state_->lock);
    state_->interval = value;
}

void TTimerThread::SetDelivery(bool enabled, bool sync, TickHandler direct)
{
    TickHandler old; // released outside the lock
    std::lock_guard guard(state_->lock);
    state_->enabled = enabled;
    state_->sync = sync;
    old = std::exchange(state_->direct, std::move(direct));
}

void TTimerThread::SetPriority(TThreadPriority value)
{
    // Only the idle class is distinct; every other priority is the normal class.
    ThisProcess::SetThreadIdle(thread_, value == tpIdle);
}

void TTimerThread::Suspend()
{
    {
        std::lock_guard guard(state_->lock);
        if (!state_->running)
            return;
        state_->running = false;
        ++state_->generation;
    }
    state_->wake.notify_all();
}

void TTimerThread::Resume()
{
    {
        std::lock_guard guard(state_->lock);
        if (state_->running)
            return;
        state_->running = true;
        ++state_->generation;
    }
    state_->wake.notify_all();
}

bool TTimerThread::Suspended() const
{
    std::lock_guard guard(state_->lock);
    return !state_->running;
}

bool TTimerThread::TickWaiting() const
{
    std::lock_guard guard(state_->lock);
    return state_->tickPending;
}

std::unique_ptr<TTimerThread::Token> TTimerThread::AcceptTick(const QEvent *e)
{
    // The lock comes first: it orders everything below after the posting
    // thread's work, including the event's own construction.
    std::lock_guard guard(state_->lock);
    if (e->type() != TickEventType() || !state_->tickPending)
        return nullptr;
    return std::make_unique<Token>(state_);
}

void TTimerThread::Run(std::shared_ptr<State> s)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock guard(s->lock);
    while (!s->ending) {
        if (!s->running) {
            s->wake.wait(guard);
            continue;
        }
        const uint64_t generation = s->generation;
        const auto deadline = Clock::now() + std::chrono::milliseconds(s->interval);
        // Ending, suspending or restarting cuts the sleep short, so destroying
        // the timer never waits for an interval to run out.
        if (s->wake.wait_until(guard, deadline, [&] { return s->ending || s->generation != generation; }))
            continue;
        if (!s->enabled || !s->receiver || ApplicationCore::Terminated())
            continue;
        if (s->sync) {
            s->tickPending = true;
            QCoreApplication::postEvent(s->receiver, new QEvent(static_cast<QEvent::Type>(TickEventType())));
            s->wake.wait(guard, [&] { return s->ending || !s->tickPending; });
            s->tickPending = false;
        } else if (s->direct) {
            const TickHandler handler = s->direct;
            guard.unlock();
            ApplicationCore::Guard(nullptr, handler);
            guard.lock();
        }
    }
}
