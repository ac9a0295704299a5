#pragma once

#include <cstdint>
#include <functional>

#include "platform/MessageWindow.h"
#include "net/TSockInfo.h"
#include "net/WinsockAPI.h"

class QObject;
class TAsyncInfo;
class TSocketBase;

// Messages of a socket component's notification window.
constexpr win::UINT WM_SOCKETEVENT = 2135;  // the library: socket handle; event | error << 16
constexpr win::UINT WM_SOCKETCLOSED = 2136; // Close: 0; the socket object
constexpr win::UINT WM_ASYNCREQUEST = 2137; // the library: request handle; length | error << 16
constexpr win::UINT WM_LOOKUPDONE = 2138;   // the library: request handle; length | error << 16
constexpr win::UINT WM_NEXTDEFERRED = 2139; // the component: deliver the next held socket event

enum class TSocketState : uint8_t { Closed = 0, Connected = 1, Closing = 2, Listening = 3 };

// A set of notifications to request for a socket; the bits equal the
// library's FD_READ, FD_WRITE and FD_OOB.
enum TAsyncOption : unsigned { csoRead = 1, csoWrite = 2, csoOOB = 4 };
using TAsyncOptions = unsigned;

// The library's event mask for a set of options.
inline long AsyncOptionsMask(TAsyncOptions options)
{
    long mask = 0;
    if (options & csoRead)
        mask |= wsock::FD_READ;
    if (options & csoWrite)
        mask |= wsock::FD_WRITE;
    if (options & csoOOB)
        mask |= wsock::FD_OOB;
    return mask;
}

// A copy of one window message, as queued and dispatched by the components.
struct TMessage {
    win::UINT Msg = 0;
    win::WPARAM WParam = 0;
    win::LPARAM LParam = 0;
    win::LRESULT Result = 0;
};

// Component events; an empty function is an unassigned event. Sender is the component.
using TSocketEvent = std::function<void(QObject *Sender, TSocketBase *Socket)>;
using TSockInfoEvent = std::function<void(QObject *Sender, TSockInfo icode, TSocketBase *Socket)>;
using TSockeTAsyncEvent = std::function<void(QObject *Sender, TAsyncInfo *AsyncInfo)>;

// The events a server-type component offers its sockets. A socket's
// DoAccept/DoReject reach them through a checked conversion of its owner.
class TServerSocketEvents {
public:
    virtual ~TServerSocketEvents() = default;
    TSocketEvent OnAccept;
    TSocketEvent OnReject;
};

// The connect event of a client-type component (DoConnect).
class TClientSocketEvents {
public:
    virtual ~TClientSocketEvents() = default;
    TSocketEvent OnConnect;
};

// The one shared binding, created on demand.
inline tWinsockAPI &Winsock()
{
    WinsockStarted();
    return *SockEngine().WinsockAPI;
}
