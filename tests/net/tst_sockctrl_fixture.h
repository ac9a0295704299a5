#pragma once

// Shared by the socket and component tests: a small component that accepts
// connections on its own socket, and a blocking POSIX peer on 127.0.0.1.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>

#include "net/SockTypes.h"
#include "net/TSockCtrl.h"
#include "net/TSocketList.h"
#include "net/TStreamSocket.h"

class TTestCtrl : public TSockCtrl {
public:
    struct Event {
        wsock::SOCKET Handle;
        uint16_t Kind;
        uint16_t Error;
        size_t HeldBehind; // events still queued when this one was delivered
    };

    explicit TTestCtrl(QObject *owner = nullptr) : TSockCtrl(owner) {}

    using TSockCtrl::AddAsyncRequest;
    using TSockCtrl::AsyncRequests;
    using TSockCtrl::SetSocket;

    void HandleSocketEvent(const TMessage &m) override
    {
        const uint16_t kind = tWinsockAPI::EventOf(m.LParam);
        const uint16_t error = tWinsockAPI::ErrorOf(m.LParam);
        Events.push_back(Event{m.WParam, kind, error, SockEngine().Deferred.size()});
        if (OnSocketEvent) {
            const QPointer<TTestCtrl> self(this);
            const auto handler = OnSocketEvent; // the handler may free this component
            handler(m);
            if (!self)
                return;
        }
        if (kind == wsock::FD_ACCEPT && Socket() && m.WParam == Socket()->Handle) {
            Accept();
            return;
        }
        TSocketBase *socket = Find(m.WParam);
        if (!socket)
            return;
        socket->LastError = error;
        if (kind == wsock::FD_READ)
            DoRead(socket);
        else if (kind == wsock::FD_WRITE)
            DoWrite(socket);
        else if (kind == wsock::FD_CLOSE)
            DoDisconnect(socket);
    }

    void SocketClosed(TSocketBase *socket) override
    {
        TSockCtrl::SocketClosed(socket);
        ClosedSockets.push_back(socket);
        if (socket != Socket())
            Connections.Remove(socket);
    }

    TSocketBase *Find(wsock::SOCKET handle) const
    {
        for (int i = 0; i < Connections.Count(); ++i)
            if (Connections[i]->Handle == handle)
                return Connections[i];
        return nullptr;
    }

    // Listens on 127.0.0.1 with a port the system picks; returns that port.
    uint16_t ListenOnLoopback()
    {
        SetAddress("127.0.0.1");
        std::string host = HostName, address = AddressText, service = ServiceName;
        GetSocket()->Listen(host, address, service, 0, 5);
        return PortNumber;
    }

    std::vector<Event> Events;
    std::vector<TSocketBase *> ClosedSockets;
    TSocketList Connections;
    std::function<void(const TMessage &)> OnSocketEvent;

private:
    void Accept()
    {
        std::unique_ptr<TSocketBase> c = CreateSocket();
        int length = sizeof(c->SockAddr);
        c->Handle = Winsock().accept(Socket()->Handle, reinterpret_cast<wsock::sockaddr *>(&c->SockAddr), &length);
        if (c->Handle == wsock::INVALID_SOCKET)
            return;
        Winsock().WSAAsyncSelect(c->Handle, WindowHandle, WM_SOCKETEVENT, wsock::FD_READ | wsock::FD_CLOSE);
        c->State = TSocketState::Connected;
        Connections.Add(std::move(c));
    }
};

// A blocking TCP or UDP peer on the loopback interface.
class TPeer {
public:
    explicit TPeer(int type = SOCK_STREAM) : Fd(::socket(AF_INET, type, 0)) {}
    ~TPeer()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TPeer(const TPeer &) = delete;
    TPeer &operator=(const TPeer &) = delete;

    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    bool Connect(uint16_t port)
    {
        const sockaddr_in a = Loopback(port);
        return ::connect(Fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    }
    uint16_t Bind()
    {
        sockaddr_in a = Loopback(0);
        socklen_t length = sizeof a;
        if (::bind(Fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ||
            ::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return 0;
        return ntohs(a.sin_port);
    }
    bool Send(const std::string &data)
    {
        return ::send(Fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
    }
    // What is waiting now, without blocking.
    std::string ReceiveNow()
    {
        char buffer[2048];
        const ssize_t n = ::recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    void Close()
    {
        ::close(Fd);
        Fd = -1;
    }

    int Fd;
};
