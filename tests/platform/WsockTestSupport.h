#pragma once

// Shared by the socket layer's tests: a message window that records what it
// receives, a loopback listener, and a way to let every ready socket notifier
// run. Their peer is the shared LoopbackPeer.

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include "platform/MessageWindow.h"
#include "platform/wsock/Winsock.h"
#include "support/LoopbackPeer.h"

namespace wsocktest {

constexpr win::UINT kSocketMsg = 2135;
constexpr win::UINT kLookupMsg = 2137;
constexpr int kWaitMs = 5000;

struct Message {
    win::UINT msg;
    win::WPARAM wparam;
    win::LPARAM lparam;
    int Event() const { return win::LoWord(lparam); }
    int Error() const { return win::HiWord(lparam); }
};

// A message window recording everything posted to it.
class Recorder {
public:
    Recorder()
    {
        wnd = win::AllocateHWnd([this](win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
            messages.push_back({m, w, l});
            if (onMessage)
                onMessage(messages.back());
            return 0;
        });
    }
    ~Recorder() { win::DeallocateHWnd(wnd); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    int Count(wsock::SOCKET s, long event) const
    {
        int n = 0;
        for (const Message &m : messages)
            if (m.wparam == s && m.Event() == event)
                ++n;
        return n;
    }
    int CountFor(win::WPARAM s) const
    {
        int n = 0;
        for (const Message &m : messages)
            n += m.wparam == s ? 1 : 0;
        return n;
    }
    // Index of the first message for s with the event, or -1.
    int IndexOf(wsock::SOCKET s, long event) const
    {
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].wparam == s && messages[i].Event() == event)
                return static_cast<int>(i);
        return -1;
    }
    bool WaitFor(wsock::SOCKET s, long event, int count = 1)
    {
        return QTest::qWaitFor([&] { return Count(s, event) >= count; }, kWaitMs);
    }

    win::HWND wnd = 0;
    std::vector<Message> messages;
    std::function<void(const Message &)> onMessage;
};

// Returns once the event loop has polled every descriptor at least once more
// and delivered what that poll posted: a pipe made readable beforehand is
// reported by the same poll as any socket that is ready now.
inline bool Settle()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const char byte = 1;
    const bool written = ::write(fds[1], &byte, 1) == 1;
    bool seen = false;
    {
        QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
            seen = true;
            notifier.setEnabled(false);
        });
        seen = written && QTest::qWaitFor([&] { return seen; }, kWaitMs);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return seen;
}

inline wsock::sockaddr_in Loopback(uint16_t port)
{
    wsock::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline const wsock::sockaddr *Addr(const wsock::sockaddr_in &a)
{
    return reinterpret_cast<const wsock::sockaddr *>(&a);
}

inline uint16_t LocalPort(wsock::SOCKET s)
{
    wsock::sockaddr_in a{};
    int len = sizeof a;
    if (wsock::getsockname(s, reinterpret_cast<wsock::sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A stream socket listening on 127.0.0.1 at a port the system picks.
inline wsock::SOCKET Listener(uint16_t *port = nullptr)
{
    const wsock::SOCKET s = wsock::socket(AF_INET, SOCK_STREAM, 0);
    const wsock::sockaddr_in a = Loopback(0);
    if (s == wsock::INVALID_SOCKET || wsock::bind(s, Addr(a), sizeof a) != 0 || wsock::listen(s, 16) != 0)
        return wsock::INVALID_SOCKET;
    if (port)
        *port = LocalPort(s);
    return s;
}

} // namespace wsocktest
