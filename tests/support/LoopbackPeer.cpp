/*
 * Drives one system socket as the remote end for tests. Open creates the descriptor only when
 * first needed and gives it a five-second receive limit; binding, connecting and the port queries
 * all go through it. Connect closes a socket that an earlier connect used, so one peer can
 * reconnect, and Close clears both the descriptor and that flag. Reads never block, and
 * WaitClosedByServer polls while letting Qt's event loop run, so a server in the same process can
 * act between looks.
 */
#include "support/LoopbackPeer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTest>

namespace {

sockaddr_in Address(const char *dotted, uint16_t port)
{
    // Port 0 leaves the choice of port to bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

} // namespace

bool LoopbackPeer::Open()
{
    // Calling Open again is harmless, so each action calls it first.
    if (fd_ >= 0)
        return true;
    fd_ = ::socket(AF_INET, type_ | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    const timeval limit{5, 0}; // no test waits forever on a peer
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
}

int LoopbackPeer::Fd()
{
    Open();
    return fd_;
}

bool LoopbackPeer::BindTo(const char *dotted)
{
    const sockaddr_in a = Address(dotted, 0);
    return Open() && ::bind(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

uint16_t LoopbackPeer::Bind()
{
    sockaddr_in a = Address("127.0.0.1", 0);
    socklen_t length = sizeof a;
    // With port 0 the port the system picked is known only after getsockname. Any failing step
    // gives 0.
    if (!Open() || ::bind(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

int LoopbackPeer::Connect(uint16_t port, const char *fromAddress)
{
    if (used_)
        Close(); // each connect after the first starts from a fresh socket
    if (!Open())
        return errno;
    // BindTo opens the fresh socket again if needed and binds before connect, so the connection
    // leaves from that address.
    if (fromAddress && !BindTo(fromAddress))
        return errno;
    used_ = true;
    const sockaddr_in remote = Address("127.0.0.1", port);
    return ::connect(fd_, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) == 0 ? 0 : errno;
}

uint16_t LoopbackPeer::Port() const
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

bool LoopbackPeer::Send(const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string LoopbackPeer::ReceiveNow(bool *closed)
{
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (closed)
        *closed = n == 0;
    // Both -1 (nothing waiting) and 0 (closed) give an empty string; only closed tells them apart.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool LoopbackPeer::WaitClosedByServer(int timeoutMs)
{
    // Looks at least once, so that a zero timeout asks "closed by now?".
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        // Any error other than "would block", such as a reset, counts as closed, just like end of
        // stream. A byte that does arrive is dropped and the loop looks again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (deadline.hasExpired())
            return false;
        // qWait keeps the event loop running, so the server side can close meanwhile.
        QTest::qWait(10);
    }
}

void LoopbackPeer::Reset()
{
    const linger l{1, 0}; // closing with a zero linger time sends a reset
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

void LoopbackPeer::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    used_ = false;
}
