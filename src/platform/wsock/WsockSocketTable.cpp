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
    const SOCKET h = next++;
    auto &slot = sockets[h];
    slot = std::make_unique<WsockSocket>(h, fd, type);
    return *slot;
}

bool WsockSocketTable::Close(SOCKET s)
{
    const auto it = sockets.find(s);
    if (it == sockets.end())
        return false;
    const auto doomed = std::move(it->second);
    sockets.erase(it);
    return true;
}

void WsockSocketTable::CloseAll()
{
    sockets.clear();
}

void WsockSocketTable::ReleaseNotifiers()
{
    for (auto &[h, socket] : sockets) {
        socket->readNotifier.reset();
        socket->writeNotifier.reset();
    }
}

} // namespace wsock::detail
