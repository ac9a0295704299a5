/*
 * Owns the layer's sockets: Add gives out handles counting up from next_ and stores each socket
 * behind a unique_ptr, and removing a map entry destroys the socket, which drops its notifiers
 * before closing its descriptor.
 */
#include "platform/wsock/WsockSocketTable.h"

#include <unistd.h>

#include <QSocketNotifier>

namespace wsock::detail {

WsockSocket::WsockSocket(SOCKET h, int descriptor, int socketType) : handle(h), fd(descriptor), type(socketType) {}

WsockSocket::~WsockSocket()
{
    // The notifiers must go before the descriptor they watch.
    readNotifier.reset();
    writeNotifier.reset();
    ::close(fd);
}

WsockSocket &WsockSocketTable::Add(int fd, int type)
{
    const SOCKET h = next_++;
    auto &slot = sockets_[h];
    slot = std::make_unique<WsockSocket>(h, fd, type);
    return *slot;
}

bool WsockSocketTable::Close(SOCKET s)
{
    const auto it = sockets_.find(s);
    if (it == sockets_.end())
        return false;
    // The socket is moved out before erase, so it is destroyed only after the map stops holding
    // it.
    const auto doomed = std::move(it->second);
    sockets_.erase(it);
    return true;
}

void WsockSocketTable::CloseAll()
{
    sockets_.clear();
}

void WsockSocketTable::ReleaseNotifiers()
{
    for (auto &[h, socket] : sockets_) {
        socket->readNotifier.reset();
        socket->writeNotifier.reset();
    }
}

} // namespace wsock::detail
