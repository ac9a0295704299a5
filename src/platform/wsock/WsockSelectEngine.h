#pragma once

#include <vector>

#include "platform/wsock/WsockSocketTable.h"

namespace wsock::detail {

// WSAAsyncSelect: watches registered sockets with socket notifiers and posts
// the registered message with Winsock's re-enabling rules. A notifier is off
// while its notification is outstanding, so nothing is posted twice for one
// occurrence and nothing spins. Two departures keep a hostile peer from
// holding resources: a peer's close is reported even while its data waits
// unread (one watcher sees every connection's hang-up), and a listener whose
// accept failed for lack of descriptors is re-enabled only when a socket is
// closed or after a short pause, instead of at once.
class WsockSelectEngine {
public:
    // Pause before a listener starved of descriptors tries again.
    static constexpr int kAcceptRetryMs = 250;

    explicit WsockSelectEngine(WsockSocketTable &sockets);
    ~WsockSelectEngine();
    WsockSelectEngine(const WsockSelectEngine &) = delete;
    WsockSelectEngine &operator=(const WsockSelectEngine &) = delete;

    // Replaces the registration (mask 0 ends it) and reports what is already true.
    void Register(WsockSocket &s, win::HWND wnd, win::UINT msg, long mask);
    // A socket returned by accept carries the listener's registration.
    void Inherit(WsockSocket &accepted, const WsockSocket &listener);

    void ListenStarted(WsockSocket &s);
    void ConnectStarted(WsockSocket &s);
    // Re-enabling calls: accept re-enables FD_ACCEPT, recv/recvfrom FD_READ,
    // a send that would block owes an FD_WRITE.
    void AcceptCalled(WsockSocket &listener);
    // accept failed for lack of descriptors: FD_ACCEPT comes again after a
    // socket is closed or after kAcceptRetryMs.
    void AcceptStarved(WsockSocket &listener);
    // A socket was closed: listeners starved of descriptors try again.
    void DescriptorFreed();
    // The application object is going away: drop what watches its event loop.
    void ReleaseNotifiers();
    void ReceiveCalled(WsockSocket &s);
    void SendWouldBlock(WsockSocket &s);

private:
    void OnReadable(SOCKET h);
    void OnWritable(SOCKET h);
    void ConnectFinished(WsockSocket &s);
    void DataWaiting(WsockSocket &s);
    void ReportClose(WsockSocket &s, int error);
    void Post(const WsockSocket &s, long event, int error) const;
    void Update(WsockSocket &s);
    std::unique_ptr<QSocketNotifier> MakeNotifier(const WsockSocket &s, int type);
    // The hang-up watcher: one epoll set of connected streams, edge-triggered on the peer's hang-up.
    void Watch(WsockSocket &s);
    void OnHangUps();
    void HangUp(WsockSocket &s, bool failed);
    void RetryStarved();

    WsockSocketTable &table_;
    int hangUpFd_ = -1;
    std::unique_ptr<QSocketNotifier> hangUpNotifier_;
    std::vector<SOCKET> starvedListeners_;
    bool retryScheduled_ = false;
};

} // namespace wsock::detail
