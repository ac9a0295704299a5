#include "TStreamSocket.h"

#include "TSockCtrl.h"

namespace {

const wsock::sockaddr *AsSockAddr(const wsock::sockaddr_in *addr)
{
    return reinterpret_cast<const wsock::sockaddr *>(addr);
}

} // namespace

TStreamSocket::TStreamSocket(TSockCtrl *owner) : TSocketBase(owner) {}

void TStreamSocket::SetSocketType(int value)
{
    if (value != wsock::SOCK_STREAM)
        RaiseSockError(0, 20023);
    FSocketType = value;
}

int TStreamSocket::Send(const void *buffer, int length)
{
    if (length == 0)
        return 0;
    Info(TSockInfo::Sending);
    if (Handle == wsock::INVALID_SOCKET || !Connected())
        return 0;
    return CheckResult(Winsock().send(Handle, static_cast<const char *>(buffer), length, 0), wsock::WSAEWOULDBLOCK,
                       20015);
}

int TStreamSocket::Receive(void *buffer, int length)
{
    Info(TSockInfo::Receiving);
    if (Handle == wsock::INVALID_SOCKET || (State != TSocketState::Connected && State != TSocketState::Closing))
        RaiseSockError(0, 20018);
    return CheckResult(Winsock().recv(Handle, static_cast<char *>(buffer), length, 0), wsock::WSAEWOULDBLOCK, 20014);
}

void TStreamSocket::Listen(std::string &host, std::string &address, std::string &service, uint16_t port,
                           int queueLength)
{
    if (!WinsockStarted())
        RaiseSockError(wsock::WSANOTINITIALISED, 0);
    CreateHandle();
    const std::weak_ptr<char> alive = Lifetime();
    try {
        ResolveAddress(host, address, service, port);
        PrepareSocket();
        CheckResult(Winsock().bind(Handle, AsSockAddr(&SockAddr), sizeof(SockAddr)), 0, 20007);
        PublishLocalPort();
    } catch (...) {
        if (!alive.expired()) // a look-up may have freed this socket
            CloseAfterFailure();
        throw;
    }
    Winsock().WSAAsyncSelect(Handle, Owner()->WindowHandle, WM_SOCKETEVENT, wsock::FD_ACCEPT | wsock::FD_CLOSE);
    try {
        CheckResult(Winsock().listen(Handle, queueLength), 0, 20013);
        Info(TSockInfo::Listening);
    } catch (...) {
        if (!alive.expired()) // a look-up may have freed this socket
            CloseAfterFailure();
        throw;
    }
}

void TStreamSocket::Connect(std::string &host, std::string &address, std::string &service, uint16_t port,
                            TAsyncOptions options)
{
    if (!WinsockStarted())
        RaiseSockError(wsock::WSANOTINITIALISED, 0);
    if (Connected())
        RaiseSockError(wsock::WSAEISCONN, 0);
    CreateHandle();
    const std::weak_ptr<char> alive = Lifetime();
    try {
        Info(TSockInfo::LookingUp);
        ResolveAddress(host, address, service, port);
        PrepareSocket();
    } catch (...) {
        if (!alive.expired()) // a look-up may have freed this socket
            CloseAfterFailure();
        throw;
    }
    Winsock().WSAAsyncSelect(Handle, Owner()->WindowHandle, WM_SOCKETEVENT,
                             AsyncOptionsMask(options) | wsock::FD_CONNECT | wsock::FD_CLOSE);
    Info(TSockInfo::Connecting);
    try {
        CheckResult(Winsock().connect(Handle, AsSockAddr(&SockAddr), sizeof(SockAddr)), wsock::WSAEWOULDBLOCK, 20008);
    } catch (...) {
        if (!alive.expired()) // a look-up may have freed this socket
            CloseAfterFailure();
        throw;
    }
    // The connection counts as made only when its connect event is handled.
}
