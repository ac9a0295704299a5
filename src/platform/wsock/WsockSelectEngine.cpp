#include "platform/wsock/WsockSelectEngine.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "platform/wsock/WsockErrors.h"

namespace wsock::detail {
namespace {

constexpr long kReadSide = wsock::FD_READ | wsock::FD_ACCEPT | wsock::FD_CLOSE | wsock::FD_OOB;

bool PeerHungUp(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The error that ended a connection, read (and so cleared) from the kernel.
int TakeSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return 0;
    return error;
}

} // namespace

WsockSelectEngine::WsockSelectEngine(WsockSocketTable &sockets) : table_(sockets) {}

WsockSelectEngine::~WsockSelectEngine()
{
    hangUpNotifier_.reset();
    if (hangUpFd_ >= 0)
        ::close(hangUpFd_);
}

void WsockSelectEngine::Register(WsockSocket &s, win::HWND wnd, win::UINT msg, long mask)
{
    s.wnd = mask != 0 ? wnd : 0;
    s.msg = msg;
    s.mask = mask;
    // A new registration reports anew whatever is already true.
    s.readArmed = true;
    s.writeArmed = (s.connected || s.type == SOCK_DGRAM) && (mask & wsock::FD_WRITE) != 0;
    if (s.connected)
        Watch(s);
    Update(s);
}

void WsockSelectEngine::Inherit(WsockSocket &accepted, const WsockSocket &listener)
{
    Register(accepted, listener.wnd, listener.msg, listener.mask);
}

void WsockSelectEngine::ListenStarted(WsockSocket &s)
{
    s.listening = true;
    Update(s);
}

void WsockSelectEngine::ConnectStarted(WsockSocket &s)
{
    s.connecting = true;
    Update(s);
}

void WsockSelectEngine::AcceptCalled(WsockSocket &listener)
{
    listener.starved = false;
    if (listener.readArmed)
        return;
    listener.readArmed = true;
    Update(listener);
}

void WsockSelectEngine::AcceptStarved(WsockSocket &listener)
{
    // Re-enabled at once, the listener would fail again at once, as long as
    // the pending connection waits: a spin that costs a whole core.
    listener.readArmed = false;
    Update(listener);
    if (!listener.starved) {
        listener.starved = true;
        starvedListeners_.push_back(listener.handle);
    }
    if (retryScheduled_ || !QCoreApplication::instance())
        return;
    retryScheduled_ = true;
    QTimer::singleShot(kAcceptRetryMs, QCoreApplication::instance(), [this] {
        retryScheduled_ = false;
        RetryStarved();
    });
}

void WsockSelectEngine::DescriptorFreed()
{
    if (!starvedListeners_.empty())
        RetryStarved();
}

void WsockSelectEngine::RetryStarved()
{
    const std::vector<SOCKET> waiting = std::move(starvedListeners_);
    starvedListeners_.clear();
    for (const SOCKET h : waiting) {
        WsockSocket *s = table_.Find(h);
        if (!s || !s->starved)
            continue;
        s->starved = false;
        s->readArmed = true;
        Update(*s); // FD_ACCEPT again if a connection still waits
    }
}

void WsockSelectEngine::ReleaseNotifiers()
{
    hangUpNotifier_.reset();
    retryScheduled_ = false; // its timer went with the application object
}

void WsockSelectEngine::Watch(WsockSocket &s)
{
    if (s.watched || s.type != SOCK_STREAM || !(s.mask & wsock::FD_CLOSE) || !QCoreApplication::instance())
        return;
    if (hangUpFd_ < 0) {
        hangUpFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (hangUpFd_ < 0)
            return; // tried again with the next connection; DataWaiting asks the socket meanwhile
    }
    if (!hangUpNotifier_) {
        hangUpNotifier_ = std::make_unique<QSocketNotifier>(hangUpFd_, QSocketNotifier::Read);
        QObject::connect(hangUpNotifier_.get(), &QSocketNotifier::activated, hangUpNotifier_.get(),
                         [this] { ApplicationCore::Guard(nullptr, [&] { OnHangUps(); }); });
    }
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLET;
    event.data.u64 = static_cast<uint64_t>(s.handle);
    // Closing the descriptor takes it out of the set again.
    s.watched = ::epoll_ctl(hangUpFd_, EPOLL_CTL_ADD, s.fd, &event) == 0;
}

void WsockSelectEngine::OnHangUps()
{
    // Bounded per activation; the set stays readable while more wait.
    epoll_event events[64];
    const int n = ::epoll_wait(hangUpFd_, events, 64, 0);
    for (int i = 0; i < n; ++i) {
        WsockSocket *s = table_.Find(static_cast<SOCKET>(events[i].data.u64));
        if (s)
            HangUp(*s, (events[i].events & EPOLLERR) != 0);
    }
}

void WsockSelectEngine::HangUp(WsockSocket &s, bool failed)
{
    if (!s.connected || s.hungUp)
        return;
    s.hungUp = true;
    // While the read notifier is on it sees the hang-up itself, after any data.
    if (s.readNotifier && s.readNotifier->isEnabled())
        return;
    int error = 0;
    if (failed && !s.pendingError) {
        // Reading the error clears it in the kernel; the next recv reports it.
        error = ErrorFromErrno(TakeSocketError(s.fd));
        s.pendingError = error;
    }
    // An FD_READ is outstanding and nobody reads: the close need not wait.
    ReportClose(s, error);
}

void WsockSelectEngine::ReceiveCalled(WsockSocket &s)
{
    if (s.readArmed)
        return;
    s.readArmed = true;
    Update(s); // a notifier switched on again reports data still waiting at once
}

void WsockSelectEngine::SendWouldBlock(WsockSocket &s)
{
    if (s.writeArmed)
        return;
    s.writeArmed = true;
    Update(s);
}

void WsockSelectEngine::OnReadable(SOCKET h)
{
    WsockSocket *s = table_.Find(h);
    if (!s)
        return;
    if (s->listening) {
        if (s->mask & wsock::FD_ACCEPT)
            Post(*s, wsock::FD_ACCEPT, 0);
        s->readArmed = false; // until accept is called
        Update(*s);
        return;
    }
    if (s->type == SOCK_DGRAM) {
        DataWaiting(*s);
        return;
    }
    // One peek tells data, the end of the stream, an error and a spurious
    // wake-up apart.
    char probe;
    const ssize_t n = ::recv(s->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        DataWaiting(*s);
    } else if (n == 0) {
        ReportClose(*s, 0);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Reading the error clears it in the kernel; the next recv reports it.
        const int error = ErrorFromErrno(errno);
        s->pendingError = error;
        ReportClose(*s, error);
    }
}

void WsockSelectEngine::DataWaiting(WsockSocket &s)
{
    if (s.mask & wsock::FD_READ)
        Post(s, wsock::FD_READ, 0);
    s.readArmed = false; // until recv is called
    // The peer has gone already: its close follows the announcement at once,
    // so it is reported whether the data is ever read or not.
    if (s.type == SOCK_STREAM && (s.mask & wsock::FD_CLOSE) && (s.hungUp || (!s.watched && PeerHungUp(s.fd)))) {
        ReportClose(s, 0);
        return;
    }
    Update(s);
}

void WsockSelectEngine::ReportClose(WsockSocket &s, int error)
{
    if (!s.closeSeen) {
        s.closeSeen = true;
        s.closeError = error;
    }
    if (!s.closePosted && s.wnd && (s.mask & wsock::FD_CLOSE)) {
        s.closePosted = true;
        Post(s, wsock::FD_CLOSE, s.closeError);
    }
    // The end of the stream stays readable: listen again only after a recv
    // or a new registration, so a closed connection never keeps waking us.
    s.readArmed = false;
    Update(s);
}

void WsockSelectEngine::OnWritable(SOCKET h)
{
    WsockSocket *s = table_.Find(h);
    if (!s)
        return;
    if (s->connecting) {
        ConnectFinished(*s);
        return;
    }
    if (s->writeArmed) {
        s->writeArmed = false;
        if (s->mask & wsock::FD_WRITE)
            Post(*s, wsock::FD_WRITE, 0);
    }
    Update(*s);
}

void WsockSelectEngine::ConnectFinished(WsockSocket &s)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    s.connecting = false;
    if (error == 0) {
        s.connected = true;
        Watch(s);
        if (s.mask & wsock::FD_CONNECT)
            Post(s, wsock::FD_CONNECT, 0);
        if (s.mask & wsock::FD_WRITE)
            Post(s, wsock::FD_WRITE, 0);
    } else {
        s.connectFailed = true;
        if (s.mask & wsock::FD_CONNECT)
            Post(s, wsock::FD_CONNECT, ErrorFromErrno(error));
    }
    s.writeArmed = false;
    Update(s);
}

void WsockSelectEngine::Post(const WsockSocket &s, long event, int error) const
{
    if (s.wnd)
        win::PostMessage(s.wnd, s.msg, s.handle,
                         win::MakeLong(static_cast<uint16_t>(event), static_cast<uint16_t>(error)));
}

void WsockSelectEngine::Update(WsockSocket &s)
{
    const bool readable = (s.listening || s.connected || s.type == SOCK_DGRAM) && !s.connectFailed;
    const bool wantRead = s.wnd && s.readArmed && readable && (s.mask & kReadSide);
    const bool writable = (s.connected || s.type == SOCK_DGRAM) && !s.closeSeen;
    const bool wantWrite = s.connecting || (s.wnd && s.writeArmed && writable && (s.mask & wsock::FD_WRITE));
    if (wantRead && !s.readNotifier)
        s.readNotifier = MakeNotifier(s, QSocketNotifier::Read);
    if (wantWrite && !s.writeNotifier)
        s.writeNotifier = MakeNotifier(s, QSocketNotifier::Write);
    if (s.readNotifier && s.readNotifier->isEnabled() != wantRead)
        s.readNotifier->setEnabled(wantRead);
    if (s.writeNotifier && s.writeNotifier->isEnabled() != wantWrite)
        s.writeNotifier->setEnabled(wantWrite);
}

// Made on first need: many sockets never wait for room to write. Made only
// when it is wanted on, and left on: with the glib event loop every switch
// of a notifier is a write to the loop's wake-up descriptor.
std::unique_ptr<QSocketNotifier> WsockSelectEngine::MakeNotifier(const WsockSocket &s, int type)
{
    if (!QCoreApplication::instance())
        return nullptr; // no event loop to watch with
    const auto kind = static_cast<QSocketNotifier::Type>(type);
    auto notifier = std::make_unique<QSocketNotifier>(s.fd, kind);
    const SOCKET h = s.handle;
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this, h, kind] {
        ApplicationCore::Guard(nullptr, [&] {
            if (kind == QSocketNotifier::Read)
                OnReadable(h);
            else
                OnWritable(h);
        });
    });
    return notifier;
}

} // namespace wsock::detail
