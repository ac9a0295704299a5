#include "ApplicationCore.h"

#include <atomic>
#include <cstdio>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include "Exception.h"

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

void ApplicationCore::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void ApplicationCore::HandleMessage()
{
    if (terminated)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool ApplicationCore::Terminated() { return terminated; }

void ApplicationCore::SetTerminated(bool value)
{
    terminated = value;
    if (value)
        if (auto *d = QAbstractEventDispatcher::instance(QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr))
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

void ApplicationCore::SetExceptionHandler(ExceptionHandler h) { handler() = std::move(h); }

void ApplicationCore::HandleUnknownException(QObject *sender) { HandleException(sender, Exception("Unknown exception")); }
