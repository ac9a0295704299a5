/*
 * Implements the socket object's shared behaviour. Event methods forward to the owning component's
 * handlers, and Close lets the owner read what is still waiting, releases the handle, reports
 * Closed and posts WM_SOCKETCLOSED to the owner's window. The address helpers fill SockAddr from a
 * host name, dotted text or service name, using the owner's blocking look-ups. Handlers and
 * look-ups may free this object, so methods first copy alive_ into a weak pointer and stop, or
 * raise WSAEINTR, once it has expired.
 */
#include "net/TSocketBase.h"

#include <exception>
#include <vector>

#include "core/StrUtils.h"
#include "net/TSockCtrl.h"

namespace {

// Engine-wide: names are handed out in the order sockets are asked for them.
int nameCounter = 0;

constexpr int kMaxAddressText = 31; // the address conversion buffer holds 31 characters

wsock::sockaddr *AsSockAddr(wsock::sockaddr_in *addr)
{
    return reinterpret_cast<wsock::sockaddr *>(addr);
}

} // namespace

TSocketBase::TSocketBase(TSockCtrl *owner) : owner_(owner)
{
    // Only IPv4 is handled here; ResolveAddress fills in the address and port later, and bind and
    // connect both pass this structure.
    SockAddr.sin_family = wsock::AF_INET;
}

TSocketBase::~TSocketBase()
{
    // No notification: an object being freed reports nothing.
    if (Handle != wsock::INVALID_SOCKET && SockEngine().WinsockAPI)
        SockEngine().WinsockAPI->closesocket(Handle);
}

void TSocketBase::DoRead()
{
    // Each event method calls the owner's handler only when one is assigned; with no handler the
    // event does nothing.
    if (owner_->OnRead)
        owner_->OnRead(owner_, this);
}

void TSocketBase::DoWrite()
{
    if (owner_->OnWrite)
        owner_->OnWrite(owner_, this);
}

void TSocketBase::DoAccept()
{
    // A dynamic_cast to a reference throws std::bad_cast when the owner does not have server
    // events, so accept and reject events are only for server owners.
    auto &server = dynamic_cast<TServerSocketEvents &>(*owner_);
    if (server.OnAccept)
        server.OnAccept(owner_, this);
}

void TSocketBase::DoConnect()
{
    auto &client = dynamic_cast<TClientSocketEvents &>(*owner_);
    if (client.OnConnect)
        client.OnConnect(owner_, this);
}

void TSocketBase::Disconnect()
{
    // Copied before Info because an OnInfo handler may free this socket; once the copy expires, no
    // member may be touched.
    const std::weak_ptr<char> alive = alive_;
    Info(TSockInfo::Disconnected);
    if (alive.expired())
        return;
    if (owner_->OnDisconnect)
        owner_->OnDisconnect(owner_, this);
    // OnDisconnect may have freed the socket, so Close runs only while it is still alive; if the
    // handler already closed it, Close returns at once because the handle is gone.
    if (!alive.expired())
        Close();
}

void TSocketBase::Info(TSockInfo code)
{
    // Only Listening and Closed change State; every other code is reported without touching it.
    if (code == TSockInfo::Listening)
        State = TSocketState::Listening;
    else if (code == TSockInfo::Closed)
        State = TSocketState::Closed;
    if (owner_->OnInfo)
        owner_->OnInfo(owner_, code, this);
}

// Reported to the owner as "Connection timed out". (The owner's DoTimeout
// forwards here, so calling back into it would never end.)
void TSocketBase::DoTimeout()
{
    Info(TSockInfo::TimedOut);
}

void TSocketBase::DoReject()
{
    auto &server = dynamic_cast<TServerSocketEvents &>(*owner_);
    if (server.OnReject)
        server.OnReject(owner_, this);
}

std::string TSocketBase::GetName()
{
    // The number is taken on the first request, not at construction: if the second socket created
    // asks first, it gets socket0.
    if (name_.empty())
        name_ = str::Format("socket%d", nameCounter++);
    return name_;
}

bool TSocketBase::Connected() const
{
    return State == TSocketState::Connected;
}

void TSocketBase::SetSocketType(int value)
{
    socketType_ = value;
}

void TSocketBase::PrepareSocket() {}

void TSocketBase::Close()
{
    // Returns at once before the library has started or after an earlier Close cleared the handle,
    // so a second Close does nothing.
    if (!WinsockStarted() || Handle == wsock::INVALID_SOCKET)
        return;
    const std::weak_ptr<char> alive = alive_;
    std::exception_ptr failure;
    if (State == TSocketState::Connected) {
        State = TSocketState::Closing;
        // Let the owner read what is still waiting. A pass that consumed
        // nothing ends the drain, so a handler that cannot read cannot hang
        // it, and so does having taken what waited when the drain began, so
        // a peer that keeps sending cannot either.
        try {
            // The budget is what waited when the drain began. With 100 bytes waiting, a pass that
            // takes 60 leaves 40; if 80 more arrive and the next pass takes 50, the budget drops
            // to -10 and the loop stops with bytes still unread.
            int budget = BytesAvailable();
            while (owner_->OnRead && budget > 0) {
                const int waiting = BytesAvailable();
                if (waiting == 0)
                    break;
                owner_->DoRead(this);
                if (alive.expired() || ClosedMeanwhile())
                    return;
                const int taken = waiting - BytesAvailable();
                if (taken <= 0)
                    break;
                budget -= taken;
            }
        } catch (...) {
            // The handle is closed all the same; the failure is reported afterwards.
            if (alive.expired())
                throw;
            if (ClosedMeanwhile())
                throw; // the handler's own Close has reported everything else
            failure = std::current_exception();
        }
    } else {
        State = TSocketState::Closing;
    }
    ClosedHandle = Handle;
    Winsock().closesocket(Handle);
    std::exception_ptr reportFailure;
    // During this OnInfo call, Handle still holds the released value and State is already Closed;
    // Handle is cleared only afterwards.
    try {
        Info(TSockInfo::Closed);
    } catch (...) {
        if (alive.expired())
            throw;
        reportFailure = std::current_exception();
    }
    if (alive.expired())
        return;
    Handle = wsock::INVALID_SOCKET;
    // The owner learns of it later, never inside Close.
    win::PostMessage(owner_->WindowHandle, WM_SOCKETCLOSED, 0, reinterpret_cast<win::LPARAM>(this));
    // When both the drain and the report failed, only the drain's exception reaches the caller.
    if (failure)
        std::rethrow_exception(failure);
    if (reportFailure)
        std::rethrow_exception(reportFailure);
}

TSocketBase::TLocalName TSocketBase::LocalName()
{
    // With no handle, or when getsockname fails, the result is an empty address with port 0 rather
    // than an exception.
    if (Handle == wsock::INVALID_SOCKET)
        return {};
    try {
        wsock::sockaddr_in addr{};
        int length = sizeof(addr);
        CheckResult(Winsock().getsockname(Handle, AsSockAddr(&addr), &length), 0, 20011);
        return {Winsock().inet_ntoa(addr.sin_addr), Winsock().ntohs(addr.sin_port)};
    } catch (const ESockError &) {
        return {};
    }
}

std::string TSocketBase::RemoteAddress()
{
    // Returns "?" instead of raising when there is no connection; a failing getpeername on a
    // connected socket still raises message 20010.
    if (Handle == wsock::INVALID_SOCKET || !Connected())
        return "?";
    wsock::sockaddr_in addr{};
    int length = sizeof(addr);
    CheckResult(Winsock().getpeername(Handle, AsSockAddr(&addr), &length), 0, 20010);
    return Winsock().inet_ntoa(addr.sin_addr);
}

std::string TSocketBase::RemoteHost()
{
    if (!Connected())
        return {};
    // getpeername writes the peer into the SockAddr member itself, replacing whatever
    // ResolveAddress stored there.
    int length = sizeof(SockAddr);
    CheckResult(Winsock().getpeername(Handle, AsSockAddr(&SockAddr), &length), 0, 20010);
    TSockCtrl *const owner = owner_; // the wait may free this socket; the owner is checked by the wait
    // The answer is written into this buffer when the look-up completes, so the buffer must stay
    // alive until WaitForLookup returns.
    std::vector<char> buffer(wsock::MAXGETHOSTSTRUCT);
    const wsock::HANDLE request = Winsock().WSAAsyncGetHostByAddr(
        owner->WindowHandle, WM_LOOKUPDONE, reinterpret_cast<const char *>(&SockAddr.sin_addr), 4, wsock::AF_INET,
        buffer.data(), static_cast<int>(buffer.size()));
    owner->CheckAsyncHandle(request, 20002);
    // A nonzero wait result, the look-up's error, gives an empty name instead of an exception.
    if (owner->WaitForLookup(request) != 0)
        return {};
    const auto *entry = reinterpret_cast<const wsock::hostent *>(buffer.data());
    return entry->h_name ? str::ShortString(entry->h_name) : std::string();
}

uint16_t TSocketBase::BytesAvailable()
{
    wsock::u_long count = 0;
    CheckResult(Winsock().ioctlsocket(Handle, wsock::FIONREAD, &count), 0, 20012);
    return static_cast<uint16_t>(count & 0xFFFF);
}

int TSocketBase::CheckResult(int result, int acceptable, int messageNumber)
{
    // Success clears LastError and passes the result through. An error equal to acceptable, for
    // example WSAEWOULDBLOCK for a nonblocking connect, returns 0 and keeps LastError; any other
    // error raises ESockError with messageNumber.
    if (result != wsock::SOCKET_ERROR) {
        LastError = 0;
        return result;
    }
    LastError = Winsock().WSAGetLastError();
    if (LastError == acceptable)
        return 0;
    RaiseSockError(LastError, messageNumber);
}

void TSocketBase::ResolveAddress(std::string &host, std::string &address, std::string &service, uint16_t &port)
{
    const std::weak_ptr<char> alive = alive_;
    // A host name takes priority: when both a name and address text are set, only the name is
    // looked up, and the text is overwritten with the dotted result.
    if (!host.empty()) {
        wsock::in_addr resolved{owner_->LookupAddress(host)};
        if (alive.expired())
            RaiseSockError(wsock::WSAEINTR, 0); // freed while the look-up waited
        SockAddr.sin_addr = resolved;
        address = str::ShortString(Winsock().inet_ntoa(resolved));
    } else if (!address.empty()) {
        SockAddr.sin_addr.s_addr = wsock::INADDR_ANY;
        if (address != "0.0.0.0") {
            // Longer text cannot be a dotted address: it converts like any other non-address.
            SockAddr.sin_addr.s_addr =
                address.size() > kMaxAddressText ? wsock::INADDR_NONE : Winsock().inet_addr(address.c_str());
        }
    } else {
        // With neither a host nor an address there is nothing to resolve, so it raises message
        // 20017 with no system error.
        RaiseSockError(0, 20017);
    }
    // A service name replaces the port argument through a blocking look-up and is written back
    // through the reference; the final port is stored in network byte order.
    if (!service.empty()) {
        const uint16_t looked = owner_->LookupPort(service);
        if (alive.expired())
            RaiseSockError(wsock::WSAEINTR, 0);
        port = looked;
    }
    SockAddr.sin_port = Winsock().htons(port);
}

wsock::SOCKET TSocketBase::CreateHandle()
{
    // socketType_ chooses the socket kind; protocol 0 lets the library choose the default protocol
    // for it.
    Handle = Winsock().socket(wsock::AF_INET, socketType_, 0);
    if (Handle == wsock::INVALID_SOCKET)
        CheckResult(wsock::SOCKET_ERROR, 0, 20009);
    return Handle;
}

void TSocketBase::CloseAfterFailure()
{
    if (Handle != wsock::INVALID_SOCKET)
        Close();
}

void TSocketBase::BindResolved(std::string &host, std::string &address, std::string &service, uint16_t port)
{
    // The order is required: the address is resolved before bind, PrepareSocket can set options on
    // the handle before it is bound, and the port is published last, so a requested port 0 shows
    // the port the system chose.
    ClosingOnFailure([&] {
        ResolveAddress(host, address, service, port);
        PrepareSocket();
        CheckResult(Winsock().bind(Handle, AsSockAddr(&SockAddr), sizeof(SockAddr)), 0, 20007);
        PublishLocalPort();
    });
}

void TSocketBase::ConnectResolved()
{
    ClosingOnFailure([&] {
        // WSAEWOULDBLOCK is accepted because a nonblocking connect finishes later, reported
        // through the connect event.
        CheckResult(Winsock().connect(Handle, AsSockAddr(&SockAddr), sizeof(SockAddr)), wsock::WSAEWOULDBLOCK, 20008);
    });
}

void TSocketBase::PublishLocalPort()
{
    // Writes the owner's port_ directly through friend access instead of SetPort, so no
    // service-name look-up runs.
    const uint16_t port = LocalPort();
    owner_->PortNumber = port;
    owner_->port_ = std::to_string(port);
}
