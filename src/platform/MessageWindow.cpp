/*
 * Implements message windows with one QObject that lives on the application's thread. AllocateHWnd
 * stores each procedure under a fresh handle in a locked registry. PostMessage wraps a message in
 * a custom event posted to the Dispatcher, whose event handler later calls SendMessage.
 * SendMessage looks the handle up again and returns 0 if the window is gone by then. Two atomic
 * counters track messages posted but not yet delivered and messages delivered.
 */
#include "platform/MessageWindow.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "platform/ApplicationCore.h"

namespace win {
namespace {

// This is registered once during static initialisation, so the number is unique among the
// process's custom event types.
const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

std::atomic<int64_t> pendingMessages{0};
std::atomic<uint64_t> handledMessages{0};

struct MessageEvent : QEvent {
    MessageEvent(HWND w, UINT m, WPARAM wp, LPARAM lp) : QEvent(kMessageEvent), wnd(w), msg(m), wparam(wp), lparam(lp)
    {
    }
    HWND wnd;
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
};

// One receiver for every window keeps the delivery order of Qt's posted-event
// queue, which is posting order.
class Dispatcher : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() != kMessageEvent)
            return QObject::event(e);
        const auto *m = static_cast<MessageEvent *>(e);
        // The count goes down before the procedure runs, so a message the procedure posts in turn
        // counts as pending on its own.
        --pendingMessages;
        ++handledMessages;
        ApplicationCore::Guard(nullptr, [&] { SendMessage(m->wnd, m->msg, m->wparam, m->lparam); });
        return true;
    }
};

struct Registry {
    std::mutex lock; // posting may come from worker threads
    std::unordered_map<HWND, std::shared_ptr<WindowProc>> windows;
    // This only grows, so handles start at 1 and a freed handle is never given out again.
    HWND next = 0;
    Dispatcher *dispatcher = nullptr;
};

Registry &registry()
{
    static Registry r;
    return r;
}

Dispatcher *dispatcher()
{
    Registry &r = registry();
    if (!r.dispatcher) {
        // Lives as long as the application object; recreated if a test makes a new one.
        r.dispatcher = new Dispatcher;
        // Without an application object, the dispatcher stays on the thread that created it, and
        // no code here deletes it.
        if (QCoreApplication::instance()) {
            r.dispatcher->moveToThread(QCoreApplication::instance()->thread());
            QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
                Registry &reg = registry();
                std::lock_guard guard(reg.lock);
                delete reg.dispatcher; // its queued messages go with it
                reg.dispatcher = nullptr;
                // The deleted events were never handled, so the count restarts at zero for the
                // next application object.
                pendingMessages = 0;
            });
        }
    }
    return r.dispatcher;
}

} // namespace

HWND AllocateHWnd(WindowProc proc)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    dispatcher();
    const HWND wnd = ++r.next;
    r.windows.emplace(wnd, std::make_shared<WindowProc>(std::move(proc)));
    return wnd;
}

void DeallocateHWnd(HWND wnd)
{
    std::shared_ptr<WindowProc> doomed; // destroyed outside the lock
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.windows.find(wnd);
    if (it != r.windows.end()) {
        // The procedure leaves the map under the lock, but its destructor runs only when doomed
        // goes out of scope. A SendMessage already in progress keeps its own shared copy alive.
        doomed = std::move(it->second);
        r.windows.erase(it);
    }
}

bool IsWindow(HWND wnd)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    return r.windows.count(wnd) != 0;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    // Without a dispatcher (no AllocateHWnd yet, or the application object gone), nothing could
    // deliver the event, so the post is refused.
    if (!r.windows.count(wnd) || !r.dispatcher)
        return false;
    ++pendingMessages;
    QCoreApplication::postEvent(r.dispatcher, new MessageEvent(wnd, msg, wparam, lparam));
    return true;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    std::shared_ptr<WindowProc> proc;
    {
        Registry &r = registry();
        std::lock_guard guard(r.lock);
        auto it = r.windows.find(wnd);
        if (it == r.windows.end())
            return 0;
        proc = it->second; // keeps the procedure alive if it destroys its own window
    }
    return (*proc)(msg, wparam, lparam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

int64_t PendingMessageCount()
{
    return pendingMessages;
}

uint64_t HandledMessageCount()
{
    return handledMessages;
}

} // namespace win
