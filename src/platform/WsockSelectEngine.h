#pragma once

#include "WsockSocketTable.h"

namespace wsock::detail {

// WSAAsyncSelect: watches registered sockets with socket notifiers and posts
// the registered message with Winsock's re-enabling rules. A notifier is off
// while its notification is outstanding, so nothing is posted twice for one
// occurrence and nothing spins.
class WsockSelectEngine {
public:
    explicit WsockSelectEngine(WsockSocketTable &sockets) : table(sockets) {}

    // Replaces the registration (mask 0 ends it) and reports what is already true.
    void Register(WsockSocket &s, win::HWND wnd, win::UINT msg, long mask);
    // A socket returned by accept carries the listener's registration.
    void Inherit(WsockSocket &accepted, const WsockSocket &listener);

    void ListenStarted(WsockSocket &s);
    void ConnectStarted(WsockSocket &s);
    // Re-enabling calls: accept re-enables FD_ACCEPT, recv/recvfrom FD_READ,
    // a send that would block owes an FD_WRITE.
    void AcceptCalled(WsockSocket &listener);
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

    WsockSocketTable &table;
};

} // namespace wsock::detail
