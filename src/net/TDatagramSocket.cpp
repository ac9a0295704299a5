/*
 * Implements a UDP socket on top of TSocketBase that keeps a handle from construction on and
 * recreates it after every Close. Connect resolves the peer once and marks the socket connected,
 * so Send and Receive use that fixed peer. SendTo resolves its target on every call and sends with
 * sendto, while ReceiveFrom reports the sender of each datagram. Listen binds and asks for read
 * and write notifications on the owner's window. Every send first checks the length against the
 * library's datagram limit.
 */
#include "net/TDatagramSocket.h"

#include "net/TSockCtrl.h"

namespace {

// Lets a sockaddr_in be passed where the API takes a generic sockaddr.
const wsock::sockaddr *AsSockAddr(const wsock::sockaddr_in *addr)
{
    return reinterpret_cast<const wsock::sockaddr *>(addr);
}

} // namespace

TDatagramSocket::TDatagramSocket(TSockCtrl *owner) : TSocketBase(owner)
{
    // Set before EnsureHandle so that the handle is created as a datagram socket.
    socketType_ = wsock::SOCK_DGRAM;
    if (!WinsockStarted())
        RaiseSockError(wsock::WSANOTINITIALISED, 0);
    EnsureHandle();
}

void TDatagramSocket::SetSocketType(int value)
{
    socketType_ = value;
}

void TDatagramSocket::EnsureHandle()
{
    if (Handle == wsock::INVALID_SOCKET)
        CreateHandle();
}

void TDatagramSocket::CheckDatagramSize(int length) const
{
    // A limit of zero means no limit. With a limit of 8192, a length of 9000 raises and a length
    // of 8192 passes.
    const uint16_t limit = Winsock().MaxUdpDatagram;
    if (limit != 0 && limit < length)
        RaiseSockError(0, 20021);
}

int TDatagramSocket::Send(const void *buffer, int length)
{
    if (!Connected())
        RaiseSockError(0, 20018);
    Owner()->DoInfo(this, TSockInfo::Sending);
    // Returns 0 without a handle. The Sending notice has already been reported by then.
    if (Handle == wsock::INVALID_SOCKET)
        return 0;
    CheckDatagramSize(length);
    return CheckResult(Winsock().send(Handle, static_cast<const char *>(buffer), length, 0), wsock::WSAEWOULDBLOCK,
                       20015);
}

int TDatagramSocket::Receive(void *buffer, int length)
{
    Info(TSockInfo::Receiving);
    if (Handle == wsock::INVALID_SOCKET)
        RaiseSockError(0, 20018);
    return CheckResult(Winsock().recv(Handle, static_cast<char *>(buffer), length, 0), wsock::WSAEWOULDBLOCK, 20014);
}

void TDatagramSocket::Listen(std::string &host, std::string &address, std::string &service, uint16_t port, int)
{
    if (!WinsockStarted())
        RaiseSockError(wsock::WSANOTINITIALISED, 0);
    EnsureHandle();
    BindResolved(host, address, service, port);
    // Only read and write notifications are requested here, with no connect or close.
    Winsock().WSAAsyncSelect(Handle, Owner()->WindowHandle, WM_SOCKETEVENT, wsock::FD_READ | wsock::FD_WRITE);
}

void TDatagramSocket::Connect(std::string &host, std::string &address, std::string &service, uint16_t port,
                              TAsyncOptions options)
{
    if (!WinsockStarted())
        RaiseSockError(wsock::WSANOTINITIALISED, 0);
    if (Connected())
        RaiseSockError(wsock::WSAEISCONN, 0);
    EnsureHandle();
    ClosingOnFailure([&] {
        Owner()->DoInfo(this, TSockInfo::LookingUp);
        ResolveAddress(host, address, service, port);
        PrepareSocket();
    });
    Winsock().WSAAsyncSelect(Handle, Owner()->WindowHandle, WM_SOCKETEVENT,
                             AsyncOptionsMask(options) | wsock::FD_CONNECT | wsock::FD_CLOSE);
    Owner()->DoInfo(this, TSockInfo::Connecting);
    ConnectResolved();
    State = TSocketState::Connected;
}

void TDatagramSocket::Close()
{
    // Sampled before the base Close, which can free this object. The handle is recreated only if
    // the object survived.
    const std::weak_ptr<char> alive = Lifetime();
    TSocketBase::Close();
    // A datagram socket always holds a handle.
    if (!alive.expired() && WinsockStarted())
        EnsureHandle();
}

int TDatagramSocket::SendToDefaultPort(const std::string &address, const void *buffer, int length)
{
    // The port comes from the owning component's PortNumber.
    return SendTo(address, Owner()->PortNumber, buffer, length);
}

int TDatagramSocket::SendTo(const std::string &address, uint16_t port, const void *buffer, int length)
{
    Owner()->DoInfo(this, TSockInfo::Sending);
    CheckDatagramSize(length);
    std::string host;
    std::string dotted;
    std::string service;
    if (Winsock().IsDottedAddress(address))
        dotted = address;
    else
        host = address;
    ResolveAddress(host, dotted, service, port);
    // ResolveAddress has filled SockAddr, which sendto targets here.
    return CheckResult(
        Winsock().sendto(Handle, static_cast<const char *>(buffer), length, 0, AsSockAddr(&SockAddr), sizeof(SockAddr)),
        wsock::WSAEWOULDBLOCK, 20015);
}

int TDatagramSocket::ReceiveFrom(void *buffer, int length, wsock::sockaddr_in *from, int *fromLength)
{
    Info(TSockInfo::Receiving);
    // The sender's address and its length are written through from and fromLength.
    return CheckResult(Winsock().recvfrom(Handle, static_cast<char *>(buffer), length, 0,
                                          reinterpret_cast<wsock::sockaddr *>(from), fromLength),
                       wsock::WSAEWOULDBLOCK, 20014);
}
