#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class QEvent;
class QObject;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The thread of a threaded timer. It sleeps for the interval and then delivers
// one tick: handed to the GUI thread as a posted event and waited for (sync
// mode), or by calling the handler on the thread itself.
//
// Every value both threads see lives in one state block guarded by a standard
// mutex and condition variable, so the hand-over is visible to race detectors
// even though Qt's own locks are not. All members are called on the GUI thread.
class TTimerThread {
public:
    using TickHandler = std::function<void()>;

    // receiver: the GUI-thread object that gets the tick events; it must
    // outlive this object. The thread starts suspended.
    explicit TTimerThread(QObject *receiver);
    // Detaches from the receiver, wakes the thread, tells it to end and joins
    // it; a tick waiting for the GUI thread is abandoned, never waited for.
    ~TTimerThread();

    TTimerThread(const TTimerThread &) = delete;
    TTimerThread &operator=(const TTimerThread &) = delete;

    uint32_t Interval() const;
    void SetInterval(uint32_t value);
    // What a tick does: enabled = deliver at all; sync = hand over to the GUI
    // thread; direct = the handler called on the timer thread when not sync.
    void SetDelivery(bool enabled, bool sync, TickHandler direct);
    void SetPriority(TThreadPriority value);

    void Suspend();
    void Resume();
    bool Suspended() const;
    // True while a tick posted to the GUI thread waits to be handled.
    bool TickWaiting() const;

    // For the receiver's event handler: when e is a tick of this thread still
    // waiting to be handled, a token to hold while handling it (null otherwise).
    // Dropping the token lets the thread go on; it stays valid even when the
    // tick's handler destroys this object.
    class Token;
    std::unique_ptr<Token> AcceptTick(const QEvent *e);

    // Posted events of this type carry the ticks.
    static int TickEventType();

private:
    struct State;
    static void Run(std::shared_ptr<State> s);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Held by the GUI thread while it handles one tick; its release lets the timer
// thread go on.
class TTimerThread::Token {
public:
    explicit Token(std::shared_ptr<State> s) : state_(std::move(s)) {}
    ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

private:
    std::shared_ptr<State> state_;
};
