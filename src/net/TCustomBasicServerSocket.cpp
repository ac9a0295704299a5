#include "net/TCustomBasicServerSocket.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <QPointer>

#include "core/StrUtils.h"
#include "platform/ApplicationCore.h"
#include "net/TDatagramSocket.h"
#include "net/TStreamSocket.h"
#include "platform/wsock/Winsock.h"

namespace {

bool IsPatternNumber(const std::string &component)
{
    int32_t value = 0;
    return component == "*" || (str::TryStrToInt(component, value) && value >= 0);
}

std::string TrimDots(const std::string &text)
{
    const size_t first = text.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of('.') - first + 1);
}

// Compares pattern and subject component by component from the left until
// the remaining texts are equal or either is used up; "*" matches any one
// component. numeric (when given) tracks whether every pattern component
// seen was "*" or a number, and the comparison stops once one was not.
bool MatchComponents(std::string pattern, std::string subject, bool *numeric)
{
    bool result = true;
    while ((!numeric || *numeric) && pattern != subject && !pattern.empty() && !subject.empty()) {
        const std::string p = TCustomBasicServerSocket::NextComponent(pattern);
        if (numeric)
            *numeric = IsPatternNumber(p);
        const std::string a = TCustomBasicServerSocket::NextComponent(subject);
        if (p != a && p != "*")
            result = false;
    }
    return result;
}

} // namespace

TCustomBasicServerSocket::TCustomBasicServerSocket(QObject *owner) : TSockCtrl(owner) {}

TCustomBasicServerSocket::~TCustomBasicServerSocket()
{
    // Each connection's destructor closes its handle without notifications.
    connections_.Clear();
    PurgeDeferred();
}

std::string TCustomBasicServerSocket::NextComponent(std::string &text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos) {
        std::string component = TrimDots(text);
        text.clear();
        return component;
    }
    std::string component = TrimDots(text.substr(0, dot));
    text = TrimDots(text.substr(dot + 1));
    return component;
}

void TCustomBasicServerSocket::Listen(const TSocketClass &socketClass)
{
    SocketClass = socketClass;
    SetSocket(CreateSocket());
    Socket()->Listen(HostName, AddressText, ServiceName, PortNumber, QueueLength);
}

TSocketBase *TCustomBasicServerSocket::FindConnection(wsock::SOCKET handle) const
{
    for (int i = 0; i < connections_.Count(); ++i) {
        if (connections_[i]->Handle == handle)
            return connections_[i];
    }
    return nullptr;
}

void TCustomBasicServerSocket::HandleSocketEvent(const TMessage &message)
{
    const uint16_t event = tWinsockAPI::EventOf(message.LParam);
    if (event == wsock::FD_ACCEPT) {
        // Accept handlers pump messages (the program's look up a name and
        // repaint); a flood of connections would otherwise nest one handler
        // inside the other until the stack runs out. Events that arrive
        // meanwhile are handled after it, in order.
        const THoldSocketEvents hold(WindowHandle);
        AcceptPending();
        return;
    }
    TSocketBase *connection = nullptr;
    if (SocketClass.InheritsFrom<TStreamSocket>()) {
        connection = FindConnection(message.WParam);
        if (!connection && FindClosedConnection(message.WParam))
            return; // posted before its Close: a closed connection has said all it will
        if (!connection) {
            if (OnInfo)
                OnInfo(this, TSockInfo::NoSuchSocket, nullptr);
            return;
        }
    } else if (SocketClass.InheritsFrom<TDatagramSocket>()) {
        connection = Socket();
    }
    if (!connection)
        return;
    connection->LastError = tWinsockAPI::ErrorOf(message.LParam);
    switch (event) {
    case wsock::FD_READ:
        if (const auto it = lastActive_.find(connection); it != lastActive_.end())
            it->second = Now();
        DoRead(connection);
        break;
    case wsock::FD_WRITE:
        DoWrite(connection);
        break;
    case wsock::FD_CLOSE:
        DoDisconnect(connection);
        break;
    default:
        break;
    }
}

void TCustomBasicServerSocket::AcceptPending()
{
    // Everything the kernel holds, not one connection per notification: each
    // notification costs a pass of the event loop, and in a burst the queue
    // fills faster than passes come. Bounded, so a flood on one port still
    // lets the other listeners' held events through between batches, and
    // only as many as the set has room for (one at least, as one
    // notification always took one): the closes of peers that are gone
    // already wait until the batch ends, and taking more would refuse scans
    // only for those. All are taken first, so their names are asked for
    // together while the handlers run one after the other.
    const QPointer<TCustomBasicServerSocket> self(this);
    const int room = std::clamp(MaxConnections - HeldCount(), 1, kAcceptsPerNotification);
    std::vector<std::unique_ptr<TSocketBase>> taken;
    while (static_cast<int>(taken.size()) < room) {
        std::unique_ptr<TSocketBase> created = TakeConnection();
        if (!self)
            return;
        if (!created)
            break;
        if (PrefetchNames)
            wsock::PrefetchHostByAddr(created->SockAddr.sin_addr);
        taken.push_back(std::move(created));
    }
    // A handler may free the server, close its port or end the program;
    // what is left of the batch is then closed without a report, as the
    // kernel's queue would have been.
    for (std::unique_ptr<TSocketBase> &created : taken) {
        if (!self || !Socket() || !Socket()->IsState(TSocketState::Listening) || ApplicationCore::Terminated())
            return;
        AdmitConnection(std::move(created));
    }
    // The listener's next notification came while the batch ran, ahead of
    // the closes of the batch's own peers; handled after them, the next
    // batch finds their places free.
    if (self && Socket())
        HoldBehindOthers(Socket()->Handle);
}

void TCustomBasicServerSocket::AcceptConnection()
{
    if (std::unique_ptr<TSocketBase> created = TakeConnection())
        AdmitConnection(std::move(created));
}

std::unique_ptr<TSocketBase> TCustomBasicServerSocket::TakeConnection()
{
    TSocketBase *const listener = Socket();
    if (!listener)
        return nullptr;
    const QPointer<TCustomBasicServerSocket> self(this);
    std::unique_ptr<TSocketBase> created = CreateSocket();
    int length = sizeof(created->SockAddr);
    created->Handle =
        Winsock().accept(listener->Handle, reinterpret_cast<wsock::sockaddr *>(&created->SockAddr), &length);
    if (created->Handle == wsock::INVALID_SOCKET) {
        AcceptFailed(Winsock().WSAGetLastError());
        return nullptr;
    }
    if (acceptStarved_) {
        acceptStarved_ = false;
        if (OnAcceptError)
            OnAcceptError(this, 0);
        if (!self)
            return nullptr;
    }
    return created;
}

void TCustomBasicServerSocket::AdmitConnection(std::unique_ptr<TSocketBase> created)
{
    // Handlers and look-ups pump messages: the server or the connection may be gone afterwards.
    const QPointer<TCustomBasicServerSocket> self(this);
    TSocketBase *const connection = created.get();
    connections_.Add(std::move(created));
    lastActive_[connection] = Now();
    Winsock().WSAAsyncSelect(connection->Handle, WindowHandle, WM_SOCKETEVENT,
                             AsyncOptionsMask(ClientOptions) | wsock::FD_CLOSE);
    connection->State = TSocketState::Connected;

    const auto stillHere = [&] { return self && connections_.IndexOf(connection) >= 0; };
    MakeRoom(connection);
    if (!stillHere())
        return;
    const bool refuse = Refused(connection);
    if (!stillHere())
        return;
    if (refuse) {
        DoInfo(connection, TSockInfo::Rejecting);
        if (stillHere())
            RejectConnection(connection);
    } else {
        DoInfo(connection, TSockInfo::Accepting);
        if (stillHere())
            connection->DoAccept();
    }
}

std::chrono::steady_clock::time_point TCustomBasicServerSocket::Now() const
{
    return Clock ? Clock() : std::chrono::steady_clock::now();
}

int TCustomBasicServerSocket::HeldCount() const
{
    return connections_.Count() - static_cast<int>(evicted_.size());
}

bool TCustomBasicServerSocket::MakeRoom(TSocketBase *arriving)
{
    if (IdleLimit.count() <= 0 || HeldCount() <= MaxConnections)
        return false;
    const QPointer<TCustomBasicServerSocket> self(this);
    const auto now = Now();
    bool made = false;
    while (self && HeldCount() > MaxConnections) {
        TSocketBase *stalest = nullptr;
        auto stalestAt = now;
        for (int i = 0; i < connections_.Count(); ++i) {
            TSocketBase *c = connections_[i];
            const auto it = lastActive_.find(c);
            if (c == arriving || it == lastActive_.end() || !c->IsState(TSocketState::Connected) ||
                std::find(evicted_.begin(), evicted_.end(), c) != evicted_.end())
                continue;
            if (now - it->second > IdleLimit && it->second <= stalestAt) {
                stalest = c;
                stalestAt = it->second;
            }
        }
        if (!stalest)
            break;
        evicted_.push_back(stalest);
        // Closing reports "Closed" and posts the closed-socket message that frees it.
        stalest->Close();
        made = true;
    }
    return made;
}

void TCustomBasicServerSocket::AcceptFailed(int error)
{
    // Most failures are a peer that is gone already: nothing to report. Out
    // of descriptors, every later scan is lost until some are free again,
    // and the user must know; the library retries by itself.
    if (error != wsock::WSAENOBUFS && error != wsock::WSAEMFILE)
        return;
    if (acceptStarved_)
        return;
    acceptStarved_ = true;
    if (OnAcceptError)
        OnAcceptError(this, error);
}

TSocketBase *TCustomBasicServerSocket::FindClosedConnection(wsock::SOCKET handle) const
{
    if (handle == wsock::INVALID_SOCKET)
        return nullptr;
    for (int i = 0; i < connections_.Count(); ++i) {
        if (connections_[i]->Handle == wsock::INVALID_SOCKET && connections_[i]->ClosedHandle == handle)
            return connections_[i];
    }
    return nullptr;
}

bool TCustomBasicServerSocket::Refused(TSocketBase *connection)
{
    // Over the limit: refused at once, without any look-up.
    if (HeldCount() > MaxConnections)
        return true;
    const std::string peerAddress = Winsock().inet_ntoa(connection->SockAddr.sin_addr);
    const QPointer<TCustomBasicServerSocket> self(this);
    if (AllowOnlyIfReverseDNS) {
        try {
            if (LookupHostName(peerAddress).empty())
                return true;
        } catch (const std::exception &) {
            return true;
        }
        if (!self)
            return true;
    }
    const bool match = MatchRestrictedHost(peerAddress);
    return Restriction == hrDeny ? match : !match;
}

void TCustomBasicServerSocket::RejectConnection(TSocketBase *socket)
{
    const QPointer<TCustomBasicServerSocket> self(this);
    socket->DoReject();
    if (self && connections_.IndexOf(socket) >= 0)
        socket->Close();
}

bool TCustomBasicServerSocket::MatchRestrictedHost(const std::string &peerAddress)
{
    bool result = false;
    const QPointer<TCustomBasicServerSocket> self(this);
    // A copy: a look-up pumps messages, and a handler may change the list meanwhile.
    const std::vector<std::string> entries = RestrictedHosts;
    for (const std::string &entry : entries) {
        bool numeric = true;
        result = MatchComponents(entry, peerAddress, &numeric);
        if (!numeric) {
            // A host-name pattern: compared with the peer's reverse name.
            const std::string hostName = LookupHostName(peerAddress);
            if (!self)
                return false;
            result = MatchComponents(entry, hostName, nullptr);
        }
        if (result)
            break;
    }
    return result;
}

void TCustomBasicServerSocket::DoDisconnect(TSocketBase *socket)
{
    // Only a connected socket has a disconnect to report; a refused or
    // already closed one has said all it will.
    if (socket->Connected())
        socket->Disconnect();
}

void TCustomBasicServerSocket::SocketClosed(TSocketBase *socket)
{
    // The held socket events of this server are kept, not purged: a
    // closed-socket message handled while an accept handler's look-up waits
    // would otherwise drop the listener's accept event (it is not raised
    // again until accept is called, so the server would never accept
    // again) and the read and close events of its other connections (never
    // seen closed, they would fill the connection limit). Events name their
    // socket by handle, and a closed handle is never handed out again, so a
    // held event of the closed socket finds nothing.
    if (socket == Socket())
        return;
    // Its own held events go, though: everything posted for its handle came
    // before this message, and delivered later they would only report a
    // socket that no longer exists.
    if (connections_.IndexOf(socket) >= 0 && socket->ClosedHandle != wsock::INVALID_SOCKET)
        PurgeDeferredOf(socket->ClosedHandle);
    lastActive_.erase(socket);
    evicted_.erase(std::remove(evicted_.begin(), evicted_.end(), socket), evicted_.end());
    connections_.Remove(socket);
}
