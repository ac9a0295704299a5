#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/wsock/Winsock.h"

class QSocketNotifier;

namespace wsock::detail {

// One socket of the layer: its descriptor and its notification state.
struct WsockSocket {
    WsockSocket(SOCKET h, int descriptor, int socketType);
    ~WsockSocket();
    WsockSocket(const WsockSocket &) = delete;
    WsockSocket &operator=(const WsockSocket &) = delete;

    const SOCKET handle;
    const int fd;
    const int type; // SOCK_STREAM or SOCK_DGRAM

    bool nonBlocking = false;
    bool listening = false;
    bool connecting = false; // a non-blocking connect is under way
    bool connected = false;
    bool connectFailed = false;

    // Registration made by WSAAsyncSelect (wnd 0 = none).
    win::HWND wnd = 0;
    win::UINT msg = 0;
    long mask = 0;

    // Re-enabling state: false while an FD_READ/FD_ACCEPT is outstanding.
    bool readArmed = true;
    // An FD_WRITE is owed as soon as the socket can be written to.
    bool writeArmed = false;
    // The peer closed or reset the connection, and FD_CLOSE went out for it
    // (once per connection, whatever registrations follow).
    bool closeSeen = false;
    bool closePosted = false;
    // The error that ended the connection, once seen (-1 = not seen).
    int closeError = -1;
    // A connection error consumed while probing, handed to the next recv.
    int pendingError = 0;
    // Watched for the peer's hang-up even while its data waits unread, and
    // the hang-up, once seen there.
    bool watched = false;
    bool hungUp = false;
    // accept failed for lack of descriptors: FD_ACCEPT waits for a retry.
    bool starved = false;

    // Peer address as accept returned it (the kernel forgets it after a reset).
    bool hasPeer = false;
    uint32_t peerAddr = 0; // network order
    uint16_t peerPort = 0; // network order

    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
};

// The layer's socket handles: own numbers, never reused within a run, each
// mapped to its descriptor.
class WsockSocketTable {
public:
    // Takes ownership of the descriptor.
    WsockSocket &Add(int fd, int type);
    WsockSocket *Find(SOCKET s) const
    {
        const auto it = sockets_.find(s);
        return it == sockets_.end() ? nullptr : it->second.get();
    }
    // Forgets the socket and closes its descriptor; false when unknown.
    bool Close(SOCKET s);
    void CloseAll();
    // Drops every notifier (the application object is going away); descriptors stay.
    void ReleaseNotifiers();

private:
    std::unordered_map<SOCKET, std::unique_ptr<WsockSocket>> sockets_;
    SOCKET next_ = 1000; // far from descriptor numbers, so the two are never confused
};

} // namespace wsock::detail
