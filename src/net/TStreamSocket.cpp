/*
 * Implements the stream socket. Listen creates, binds and selects accept and close events, then
 * listens. Connect creates, resolves and selects events, then starts a nonblocking connect whose
 * completion arrives later as a connect event. Send and Receive wrap send and recv, and treat
 * WSAEWOULDBLOCK as 0 bytes.
 */
#include "net/TStreamSocket.h"

#include "net/TSockCtrl.h"

TStreamSocket::TStreamSocket(TSockCtrl *owner) : TSocketBase(owner) {}

void TStreamSocket::SetSocketType(int value)
{
    // Any type other than SOCK_STREAM raises message 20023 and leaves the stored type unchanged.
    if (value != wsock::SOCK_STREAM)
        RaiseSockError(0, 20023);
    socketType_ = value;
}

int TStreamSocket::Send(const void *buffer, int length)
{
    if (length == 0)
        return 0;
    // Sending is reported before the checks, so OnInfo fires even when the socket is not connected
    // and 0 is returned.
    Info(TSockInfo::Sending);
    if (Handle == wsock::INVALID_SOCKET || !Connected())
        return 0;
    return CheckResult(Winsock().send(Handle, static_cast<const char *>(buffer), length, 0), wsock::WSAEWOULDBLOCK,
                       20015);
}

int TStreamSocket::Receive(void *buffer, int length)
{
    Info(TSockInfo::Receiving);
    // Receive is still allowed while Closing, so the drain in Close can read the remaining data
    // through the owner's OnRead.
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
    BindResolved(host, address, service, port);
    // Selection puts the socket in nonblocking mode and sends its accept and close events to the
    // owner's window as WM_SOCKETEVENT.
    Winsock().WSAAsyncSelect(Handle, Owner()->WindowHandle, WM_SOCKETEVENT, wsock::FD_ACCEPT | wsock::FD_CLOSE);
    ClosingOnFailure([&] {
        CheckResult(Winsock().listen(Handle, queueLength), 0, 20013);
        Info(TSockInfo::Listening);
    });
}

void TStreamSocket::Connect(std::string &host, std::string &address, std::string &service, uint16_t port,
                            TAsyncOptions options)
{
    if (!WinsockStarted())
        RaiseSockError(wsock::WSANOTINITIALISED, 0);
    if (Connected())
        RaiseSockError(wsock::WSAEISCONN, 0);
    CreateHandle();
    ClosingOnFailure([&] {
        Info(TSockInfo::LookingUp);
        ResolveAddress(host, address, service, port);
        PrepareSocket();
    });
    // Selected before connecting so that the connect event, sent when the nonblocking connect
    // finishes, reaches the owner's window.
    Winsock().WSAAsyncSelect(Handle, Owner()->WindowHandle, WM_SOCKETEVENT,
                             AsyncOptionsMask(options) | wsock::FD_CONNECT | wsock::FD_CLOSE);
    Info(TSockInfo::Connecting);
    ConnectResolved();
    // The connection counts as made only when its connect event is handled.
}
