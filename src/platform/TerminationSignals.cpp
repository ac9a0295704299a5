/*
 * Turns termination signals into calls on the event loop's thread through a self-pipe. The handler
 * writes the signal number as one byte to the non-blocking write end, whose descriptor WriteFd
 * holds. A QSocketNotifier on the read end calls Drain, which reads the bytes and calls OnSignal
 * once for each, under ApplicationCore::Guard. Pending is set by the handler and cleared by Drain,
 * so a second signal before any Drain ends the process. WriteFd starts at -1 and also keeps a
 * second instance from starting.
 */
#include "platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "platform/ApplicationCore.h"

namespace {

// Shared with the signal handler, which may only touch lock-free atomics and write().
std::atomic<int> WriteFd{-1};
std::atomic<bool> Pending{false};

extern "C" void OnTerminationSignal(int signalNumber)
{
    // write() may change errno, and the interrupted code may still be about to read it.
    const int savedErrno = errno;
    // A true result means a signal came in after the last Drain that read bytes.
    if (Pending.exchange(true)) {
        // The first request was never handled: the loop is stuck, so end now.
        std::signal(signalNumber, SIG_DFL);
        // No SA_NODEFER is set, so this signal stays blocked while the handler runs. The raised
        // one is delivered with the default action when the handler returns.
        std::raise(signalNumber);
    }
    const int fd = WriteFd.load();
    // Signal numbers fit in one byte; SIGTERM is written as 15, and Drain reads it back as the
    // number.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // WriteFd is -1 once the destructor has taken the write end, and then nothing is written.
    if (fd >= 0) {
        // Because the write end is non-blocking, a full pipe makes write fail and the byte is
        // dropped; the handler never waits.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct TerminationSignals::Saved {
    int Signal = 0;
    struct sigaction Action {};
};

std::vector<int> TerminationSignals::DefaultSignals()
{
    return {SIGTERM, SIGINT, SIGHUP};
}

std::string TerminationSignals::SignalName(int signalNumber)
{
    const char *name = strsignal(signalNumber);
    return name ? name : "signal " + std::to_string(signalNumber);
}

TerminationSignals::TerminationSignals(std::vector<int> signalNumbers, QObject *parent)
    : QObject(parent), signals_(std::move(signalNumbers))
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    int expected = -1;
    // Only one instance can swap -1 for its write end. A later one closes its own pipe and throws.
    if (!WriteFd.compare_exchange_strong(expected, fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::logic_error("termination signals are already being watched");
    }
    readFd_ = fds[0];
    // This clears a request left over from an earlier instance.
    Pending = false;
    notifier_ = new QSocketNotifier(static_cast<qintptr>(readFd_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    for (const int number : signals_) {
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        // With SA_RESTART, system calls that the handler interrupts are resumed instead of failing
        // with EINTR.
        action.sa_flags = SA_RESTART;
        auto saved = std::make_unique<Saved>();
        saved->Signal = number;
        // Only handlers that were installed are saved, so the destructor restores just those; a
        // refused number is skipped.
        if (::sigaction(number, &action, &saved->Action) == 0)
            previous_.push_back(std::move(saved));
    }
}

TerminationSignals::~TerminationSignals()
{
    for (const auto &saved : previous_)
        ::sigaction(saved->Signal, &saved->Action, nullptr);
    // Handlers are restored first; then taking WriteFd makes any handler still running see -1.
    const int writeFd = WriteFd.exchange(-1);
    delete notifier_;
    ::close(readFd_);
    if (writeFd >= 0)
        ::close(writeFd);
}

void TerminationSignals::Drain()
{
    // The pipe holds one byte per signal; a burst is read in bounded passes.
    unsigned char bytes[64];
    // Bytes beyond 64 stay in the pipe, so the notifier fires again and a later pass reads them.
    const ssize_t n = ::read(readFd_, bytes, sizeof bytes);
    if (n <= 0)
        return;
    Pending = false;
    for (ssize_t i = 0; i < n; ++i) {
        const int number = bytes[i];
        if (OnSignal)
            ApplicationCore::Guard(this, [&] { OnSignal(number); });
    }
}
