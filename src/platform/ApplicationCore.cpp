#include "platform/ApplicationCore.h"

#include <atomic>
#include <cstdio>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include "core/Exception.h"
#include "platform/MessageWindow.h"

namespace {

std::atomic<bool> terminated{false};

ApplicationCore::ExceptionHandler &handler()
{
    static ApplicationCore::ExceptionHandler h;
    return h;
}

void DefaultHandler(QObject *, const std::exception &e)
{
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
}

} // namespace

void ApplicationCore::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ApplicationCore::HandleMessage()
{
    if (terminated)
        return;
    // Some event dispatchers handle what was pending and then still block
    // until something new arrives, and a message posted while a pass was
    // handling events may stay queued until the next pass. So pending
    // messages are handled without blocking first, and the wait blocks only
    // when none of ours is queued. The passes are bounded so a message that
    // cannot be handled here never turns the wait into a spin.
    constexpr int kMaxPasses = 16;
    const uint64_t handledBefore = win::HandledMessageCount();
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (win::HandledMessageCount() != handledBefore || terminated)
            return;
        if (win::PendingMessageCount() <= 0)
            break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool ApplicationCore::Terminated()
{
    return terminated;
}

void ApplicationCore::SetTerminated(bool value)
{
    terminated = value;
    if (value)
        if (auto *d = QAbstractEventDispatcher::instance(
                QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr))
            d->wakeUp();
}

void ApplicationCore::HandleException(QObject *sender, const std::exception &e)
{
    try {
        if (handler())
            handler()(sender, e);
        else
            DefaultHandler(sender, e);
    } catch (...) {
        DefaultHandler(sender, e); // a failing handler must not unwind into Qt either
    }
}

void ApplicationCore::SetExceptionHandler(ExceptionHandler h)
{
    handler() = std::move(h);
}

void ApplicationCore::HandleUnknownException(QObject *sender)
{
    HandleException(sender, Exception("Unknown exception"));
}
