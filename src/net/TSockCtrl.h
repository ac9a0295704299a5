#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "net/SockTypes.h"
#include "net/TAsyncInfo.h"
#include "net/TSocketBase.h"
#include "net/TSocketClass.h"

// Base of every socket component: owns a hidden notification window that
// turns socket notifications into events, its own socket object, the
// address/port/protocol settings and the blocking look-ups.
class TSockCtrl : public QObject {
    Q_OBJECT

public:
    explicit TSockCtrl(QObject *owner = nullptr);
    ~TSockCtrl() override;

    // Virtual operations, in this order in every descendant.
    virtual void SocketClosed(TSocketBase *socket);
    virtual void HandleSocketEvent(const TMessage &message) = 0;
    virtual void AsyncRequestDone(const TMessage &message);
    // Pumps messages until the request's answer arrives; 0 = the buffer holds it.
    virtual int WaitForLookup(wsock::HANDLE request);
    virtual std::unique_ptr<TSocketBase> CreateSocket();
    virtual void DoDisconnect(TSocketBase *socket);
    virtual void DoInfo(TSocketBase *socket, TSockInfo code);
    virtual void DoRead(TSocketBase *socket);
    virtual void DoWrite(TSocketBase *socket);
    virtual void DoTimeout(TSocketBase *socket);

    // The component's own socket; GetSocket creates it from SocketClass first if needed.
    TSocketBase *Socket() const { return socket_.get(); }
    TSocketBase *GetSocket();

    std::string Address() const { return address_; }
    void SetAddress(const std::string &value);
    std::string Port() const { return port_; }
    // A number also looks up its service name, a name its port (blocking look-ups).
    void SetPort(const std::string &value);
    std::string Protocol() const { return protocol_; }
    void SetProtocol(const std::string &value);

    // Blocking look-ups; they pump messages while they wait.
    wsock::u_long LookupAddress(const std::string &hostName);
    std::string LookupHostName(const std::string &addressText);
    uint16_t LookupPort(const std::string &serviceName);
    std::string LookupServiceName(uint16_t port);

    void CheckAsyncHandle(wsock::HANDLE request, int messageNumber);
    // Detaches every held socket event addressed to this component.
    void PurgeDeferred();

    // Socket events of every component held back while a look-up waits or an
    // accept is handled, and the look-up waits running now.
    static size_t HeldEventCount();
    static int WaitDepth();

    // The protocol table of SetProtocol; empty for a number not in it.
    static std::string ProtocolNameOf(int number);

    win::HWND WindowHandle = 0;
    TSocketClass SocketClass;
    TSockInfoEvent OnInfo;
    TSocketEvent OnDisconnect;
    TSocketEvent OnRead;
    TSocketEvent OnWrite;
    TSockeTAsyncEvent OnAsyncComplete;
    std::string HostName;
    std::string AddressText = "0.0.0.0";
    std::string ServiceName;
    uint16_t PortNumber = 0;
    std::string ProtocolName;

    // The look-up completion field, as the last answer filled it.
    struct TLookupCompletion {
        wsock::HANDLE Handle = 0;
        uint16_t Error = 0;
        uint16_t Length = 0;
    };
    TLookupCompletion LookupCompletion;

protected:
    // Holds the socket events of every component for its lifetime, as a
    // look-up wait does, then restarts their delivery through `window` (or
    // any live component's window when that one is gone).
    class THoldSocketEvents {
    public:
        explicit THoldSocketEvents(win::HWND window);
        ~THoldSocketEvents();
        THoldSocketEvents(const THoldSocketEvents &) = delete;
        THoldSocketEvents &operator=(const THoldSocketEvents &) = delete;

    private:
        win::HWND window_;
    };

    // Detaches the held socket events of this component for one socket.
    void PurgeDeferredOf(wsock::SOCKET handle);
    // Moves the held socket events of this component for one socket behind
    // every other held event, keeping their own order.
    void HoldBehindOthers(wsock::SOCKET handle);
    // Replaces the component's own socket, freeing the previous one.
    void SetSocket(std::unique_ptr<TSocketBase> socket);
    // Adds a record that a later message 2137 completes.
    void AddAsyncRequest(std::unique_ptr<TAsyncInfo> info);
    const std::vector<std::unique_ptr<TAsyncInfo>> &AsyncRequests() const { return asyncRequests_; }

private:
    friend class TSocketBase;

    struct TActiveWait {
        bool Done = false;
        uint16_t Error = 0;
    };

    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
    void Dispatch(const TMessage &message);
    static void DeliverNextDeferred(win::HWND window);
    // Issues one look-up with a fresh buffer and waits for it; returns the wait's error.
    template <class Issue> int BlockingLookup(int startMessage, std::vector<char> &buffer, Issue issue);

    std::unique_ptr<TSocketBase> socket_;
    std::vector<std::unique_ptr<TAsyncInfo>> asyncRequests_;
    std::map<wsock::HANDLE, TActiveWait> activeWaits_;
    std::string address_;
    std::string port_;
    std::string protocol_;
};
