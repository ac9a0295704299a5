#include "net/TSockCtrl.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <QPointer>

#include "platform/ApplicationCore.h"
#include "core/StrUtils.h"
#include "net/TStreamSocket.h"

namespace {

constexpr size_t kMaxHostName = 64;     // the look-up name buffers hold 64 characters
constexpr size_t kMaxProtocolName = 31; // and the protocol buffer 31
constexpr size_t kMaxAddressText = 31;

// One socket event held back while a look-up waits.
struct TDeferredEvent {
    win::UINT Msg = 0;
    win::WPARAM WParam = 0;
    win::LPARAM LParam = 0;
    win::LRESULT Result = 0;
    TSockCtrl *Ctrl = nullptr; // none once detached by PurgeDeferred
};

// The socket events of every component held back while a look-up waits or an
// accept is handled.
struct THeldEvents {
    int WaitDepth = 0;
    // Accept handlings in progress: like a wait, they hold every socket event,
    // so an accept handler that pumps messages never runs another inside it.
    int AcceptDepth = 0;
    std::deque<TDeferredEvent> Queue;
    // The library's starts and shutdowns already taken into account.
    unsigned Starts = 0;
    unsigned Shutdowns = 0;
};

// The held events, caught up with the library: its shutdown drops them and
// ends the count of waits, and its start ends that count too. Fetched again
// after anything that may pump messages, since the library may have been
// shut down meanwhile.
THeldEvents &Held()
{
    static THeldEvents held;
    const TSockEngine &engine = SockEngine();
    if (held.Shutdowns != engine.ShutdownCount) {
        held.Shutdowns = engine.ShutdownCount;
        held.Queue.clear();
        held.WaitDepth = 0;
    }
    if (held.Starts != engine.StartCount) {
        held.Starts = engine.StartCount;
        held.WaitDepth = 0;
    }
    return held;
}

// Restarts the chain of held socket events on a live component's window,
// for when the window that would have carried it is gone.
void RestartDeferredChain()
{
    THeldEvents &held = Held();
    if (held.WaitDepth != 0 || held.AcceptDepth != 0)
        return; // the running wait or accept posts the next one when it ends
    for (const TDeferredEvent &node : held.Queue) {
        if (node.Ctrl) {
            win::PostMessage(node.Ctrl->WindowHandle, WM_NEXTDEFERRED, 0, 0);
            return;
        }
    }
    held.Queue.clear(); // every node is detached: none would be delivered
}

} // namespace

TSockCtrl::TSockCtrl(QObject *owner) : QObject(owner)
{
    SocketClass = TSocketClass::Of<TStreamSocket>();
    WindowHandle = win::AllocateHWnd(
        [this](win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) { return WindowProc(msg, wparam, lparam); });
    try {
        StartWinsock();
    } catch (...) {
        win::DeallocateHWnd(WindowHandle);
        WindowHandle = 0;
        // This component was never counted; shut down only if no other one keeps the library.
        if (SockEngine().ComponentCount <= 0)
            ShutdownWinsock();
        throw;
    }
    SetProtocol("tcp");
    ++SockEngine().ComponentCount;
}

TSockCtrl::~TSockCtrl()
{
    PurgeDeferred();
    tWinsockAPI *api = SockEngine().WinsockAPI;
    // A wait of this component may still be pending up the stack; its buffer
    // must never be written once this component is gone.
    if (api) {
        for (const auto &wait : activeWaits_)
            api->WSACancelAsyncRequest(wait.first);
        for (const auto &request : asyncRequests_)
            api->WSACancelAsyncRequest(request->Handle);
    }
    activeWaits_.clear();
    socket_.reset();
    asyncRequests_.clear();
    win::DeallocateHWnd(WindowHandle);
    RestartDeferredChain();
    if (--SockEngine().ComponentCount <= 0)
        ShutdownWinsock();
}

TSockCtrl::THoldSocketEvents::THoldSocketEvents(win::HWND window) : window_(window)
{
    ++Held().AcceptDepth;
}

TSockCtrl::THoldSocketEvents::~THoldSocketEvents()
{
    THeldEvents &held = Held();
    if (held.AcceptDepth > 0)
        --held.AcceptDepth;
    // What was held meanwhile is delivered now, oldest first, one per message.
    if (held.AcceptDepth == 0 && held.WaitDepth == 0 && !held.Queue.empty() &&
        !win::PostMessage(window_, WM_NEXTDEFERRED, 0, 0))
        RestartDeferredChain();
}

void TSockCtrl::SocketClosed(TSocketBase *)
{
    PurgeDeferred();
}

void TSockCtrl::AsyncRequestDone(const TMessage &message)
{
    const auto it = std::find_if(asyncRequests_.begin(), asyncRequests_.end(),
                                 [&](const auto &info) { return info->Handle == message.WParam; });
    if (it == asyncRequests_.end())
        return;
    // Taken off the list first, so it is freed even when the handler raises.
    const std::unique_ptr<TAsyncInfo> info = std::move(*it);
    asyncRequests_.erase(it);
    info->Error = tWinsockAPI::ErrorOf(message.LParam);
    if (OnAsyncComplete)
        OnAsyncComplete(this, info.get());
}

int TSockCtrl::WaitForLookup(wsock::HANDLE request)
{
    ++Held().WaitDepth;
    LookupCompletion = {};
    activeWaits_[request] = {};
    const QPointer<TSockCtrl> self(this);
    const win::HWND window = WindowHandle;
    bool done = false;
    bool cancel = false;
    uint16_t error = 0;
    while (!done && !cancel) {
        // Blocks until something arrives, so a slow answer costs no CPU.
        ApplicationCore::HandleMessage();
        if (!self)
            break; // freed meanwhile; its destructor cancelled the request
        const TActiveWait &wait = activeWaits_[request];
        done = wait.Done;
        error = wait.Error;
        cancel = (socket_ && socket_->State == TSocketState::Closing) || ApplicationCore::Terminated();
        if (cancel && !done)
            Winsock().WSACancelAsyncRequest(request);
    }
    if (self)
        activeWaits_.erase(request);
    THeldEvents &held = Held(); // fetched now: the library may have been shut down meanwhile
    --held.WaitDepth;
    if (held.WaitDepth >= 0) {
        held.WaitDepth = 0;
        if (!win::PostMessage(window, WM_NEXTDEFERRED, 0, 0))
            RestartDeferredChain();
    } else {
        held.WaitDepth = 0; // the library was shut down during the wait
    }
    if (!done)
        return wsock::WSAEINTR; // cancelled or freed: the buffer holds no answer
    return error;
}

std::unique_ptr<TSocketBase> TSockCtrl::CreateSocket()
{
    if (!SocketClass)
        RaiseSockError(0, 20026);
    return SocketClass.Create(this);
}

void TSockCtrl::DoDisconnect(TSocketBase *socket)
{
    socket->Disconnect();
}

void TSockCtrl::DoInfo(TSocketBase *socket, TSockInfo code)
{
    socket->Info(code);
}

void TSockCtrl::DoRead(TSocketBase *socket)
{
    socket->DoRead();
}

void TSockCtrl::DoWrite(TSocketBase *socket)
{
    socket->DoWrite();
}

void TSockCtrl::DoTimeout(TSocketBase *socket)
{
    socket->DoTimeout();
}

TSocketBase *TSockCtrl::GetSocket()
{
    if (!socket_)
        socket_ = CreateSocket();
    return socket_.get();
}

void TSockCtrl::SetAddress(const std::string &value)
{
    address_ = str::ShortString(value);
    if (Winsock().IsDottedAddress(address_)) {
        AddressText = address_;
        HostName.clear();
    } else {
        HostName = address_;
        AddressText.clear();
    }
}

void TSockCtrl::SetPort(const std::string &value)
{
    port_ = str::ShortString(value);
    const std::string text = port_;
    const QPointer<TSockCtrl> self(this);
    if (Winsock().IsNumber(text)) {
        PortNumber = static_cast<uint16_t>(str::StrToIntDef(text, -1));
        std::string name;
        if (WinsockStarted()) {
            try {
                name = LookupServiceName(PortNumber);
            } catch (const ESockError &) {
            }
        }
        if (self)
            ServiceName = name;
    } else {
        ServiceName = text;
        uint16_t number = 0;
        if (WinsockStarted()) {
            try {
                number = LookupPort(text);
            } catch (const ESockError &) {
            }
        }
        if (self)
            PortNumber = number;
    }
}

void TSockCtrl::SetProtocol(const std::string &value)
{
    protocol_ = str::ShortString(value);
    int32_t number = -1;
    if (!str::TryStrToInt(protocol_, number))
        number = -1;
    ProtocolName = number != -1 ? ProtocolNameOf(number) : protocol_;
}

std::string TSockCtrl::ProtocolNameOf(int number)
{
    switch (number) {
    case 0:
        return "IP";
    case 1:
        return "ICMP";
    case 2:
        return "GGP";
    case 6:
        return "TCP";
    case 12:
        return "PUP";
    case 17:
        return "UDP";
    case 22:
        return "IDP";
    case 77:
        return "ND";
    case 255:
        return "RAW";
    default:
        return {};
    }
}

template <class Issue> int TSockCtrl::BlockingLookup(int startMessage, std::vector<char> &buffer, Issue issue)
{
    buffer.assign(wsock::MAXGETHOSTSTRUCT, 0);
    const wsock::HANDLE request = issue(buffer.data(), static_cast<int>(buffer.size()));
    CheckAsyncHandle(request, startMessage);
    return WaitForLookup(request);
}

wsock::u_long TSockCtrl::LookupAddress(const std::string &hostName)
{
    if (hostName.size() > kMaxHostName)
        RaiseSockError(wsock::WSAEINVAL, 20003);
    std::vector<char> buffer;
    const int error = BlockingLookup(20003, buffer, [&](char *data, int length) {
        return Winsock().WSAAsyncGetHostByName(WindowHandle, WM_LOOKUPDONE, hostName.c_str(), data, length);
    });
    if (error != 0)
        RaiseSockError(error, 20001);
    const auto *entry = reinterpret_cast<const wsock::hostent *>(buffer.data());
    if (!entry->h_addr_list || !entry->h_addr_list[0])
        RaiseSockError(wsock::WSANO_DATA, 20001);
    wsock::u_long address = 0;
    std::memcpy(&address, entry->h_addr_list[0], sizeof(address));
    return address;
}

std::string TSockCtrl::LookupHostName(const std::string &addressText)
{
    // Longer text cannot be a dotted address: it converts like any other non-address.
    const wsock::u_long address =
        addressText.size() > kMaxAddressText ? wsock::INADDR_NONE : Winsock().inet_addr(addressText.c_str());
    if (address == 0)
        RaiseSockError(0, 20019);
    std::vector<char> buffer;
    const int error = BlockingLookup(20002, buffer, [&](char *data, int length) {
        return Winsock().WSAAsyncGetHostByAddr(WindowHandle, WM_LOOKUPDONE, reinterpret_cast<const char *>(&address),
                                               sizeof(address), wsock::AF_INET, data, length);
    });
    if (error != 0)
        RaiseSockError(error, 20006);
    const auto *entry = reinterpret_cast<const wsock::hostent *>(buffer.data());
    return entry->h_name ? str::ShortString(entry->h_name) : std::string();
}

uint16_t TSockCtrl::LookupPort(const std::string &serviceName)
{
    if (serviceName.size() > kMaxHostName || ProtocolName.size() > kMaxProtocolName)
        RaiseSockError(wsock::WSAEINVAL, 20004);
    std::vector<char> buffer;
    const int error = BlockingLookup(20004, buffer, [&](char *data, int length) {
        return Winsock().WSAAsyncGetServByName(WindowHandle, WM_LOOKUPDONE, serviceName.c_str(), ProtocolName.c_str(),
                                               data, length);
    });
    if (error != 0)
        return 0;
    const auto *entry = reinterpret_cast<const wsock::servent *>(buffer.data());
    return Winsock().ntohs(static_cast<wsock::u_short>(entry->s_port));
}

std::string TSockCtrl::LookupServiceName(uint16_t port)
{
    if (ProtocolName.size() > kMaxProtocolName)
        RaiseSockError(wsock::WSAEINVAL, 20005);
    std::vector<char> buffer;
    const int error = BlockingLookup(20005, buffer, [&](char *data, int length) {
        return Winsock().WSAAsyncGetServByPort(WindowHandle, WM_LOOKUPDONE, Winsock().htons(port), ProtocolName.c_str(),
                                               data, length);
    });
    if (error != 0)
        return {};
    const auto *entry = reinterpret_cast<const wsock::servent *>(buffer.data());
    return entry->s_name ? str::ShortString(entry->s_name) : std::string();
}

void TSockCtrl::CheckAsyncHandle(wsock::HANDLE request, int messageNumber)
{
    if (request == 0)
        RaiseSockError(Winsock().WSAGetLastError(), messageNumber);
}

void TSockCtrl::PurgeDeferred()
{
    for (TDeferredEvent &node : Held().Queue)
        if (node.Ctrl == this)
            node.Ctrl = nullptr;
}

size_t TSockCtrl::HeldEventCount()
{
    return Held().Queue.size();
}

int TSockCtrl::WaitDepth()
{
    return Held().WaitDepth;
}

void TSockCtrl::PurgeDeferredOf(wsock::SOCKET handle)
{
    for (TDeferredEvent &node : Held().Queue)
        if (node.Ctrl == this && node.Msg == WM_SOCKETEVENT && node.WParam == handle)
            node.Ctrl = nullptr;
}

void TSockCtrl::HoldBehindOthers(wsock::SOCKET handle)
{
    std::deque<TDeferredEvent> &queue = Held().Queue;
    const auto mine = [&](const TDeferredEvent &node) {
        return node.Ctrl == this && node.Msg == WM_SOCKETEVENT && node.WParam == handle;
    };
    std::stable_partition(queue.begin(), queue.end(), [&](const TDeferredEvent &node) { return !mine(node); });
}

void TSockCtrl::SetSocket(std::unique_ptr<TSocketBase> socket)
{
    socket_ = std::move(socket);
}

void TSockCtrl::AddAsyncRequest(std::unique_ptr<TAsyncInfo> info)
{
    asyncRequests_.push_back(std::move(info));
}

win::LRESULT TSockCtrl::WindowProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam)
{
    // Anything handled here may free this component: only locals are used afterwards.
    const win::HWND window = WindowHandle;
    if (!ApplicationCore::Terminated() || msg == WM_SOCKETCLOSED) {
        const QPointer<QObject> self(this);
        ApplicationCore::Guard(self, [&] { Dispatch(TMessage{msg, wparam, lparam, 0}); });
        DeliverNextDeferred(window);
    }
    return win::DefWindowProc(window, msg, wparam, lparam);
}

void TSockCtrl::Dispatch(const TMessage &message)
{
    THeldEvents &held = Held();
    switch (message.Msg) {
    case WM_SOCKETEVENT:
        if (held.WaitDepth > 0 || held.AcceptDepth > 0 || !held.Queue.empty())
            held.Queue.push_back(TDeferredEvent{message.Msg, message.WParam, message.LParam, message.Result, this});
        else
            HandleSocketEvent(message);
        break;
    case WM_SOCKETCLOSED:
        SocketClosed(reinterpret_cast<TSocketBase *>(message.LParam));
        break;
    case WM_ASYNCREQUEST:
        AsyncRequestDone(message);
        break;
    case WM_LOOKUPDONE: {
        const wsock::HANDLE request = message.WParam;
        const uint16_t error = tWinsockAPI::ErrorOf(message.LParam);
        LookupCompletion = {request, error, tWinsockAPI::EventOf(message.LParam)};
        // Recorded per request, so an answer is not lost to a wait nested inside another.
        const auto wait = activeWaits_.find(request);
        if (wait != activeWaits_.end())
            wait->second = TActiveWait{true, error};
        break;
    }
    default:
        break;
    }
}

void TSockCtrl::DeliverNextDeferred(win::HWND window)
{
    THeldEvents &held = Held();
    if (held.WaitDepth != 0 || held.AcceptDepth != 0 || held.Queue.empty())
        return;
    const TDeferredEvent node = held.Queue.front();
    held.Queue.pop_front();
    if (node.Ctrl) {
        const QPointer<QObject> target(node.Ctrl);
        ApplicationCore::Guard(target, [&] {
            node.Ctrl->HandleSocketEvent(TMessage{node.Msg, node.WParam, node.LParam, node.Result});
        });
    }
    // One event per message; the next message delivers the next one.
    if (!Held().Queue.empty() && !win::PostMessage(window, WM_NEXTDEFERRED, 0, 0))
        RestartDeferredChain();
}
