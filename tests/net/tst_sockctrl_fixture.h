/*
 * Stands in for a socket component in the tests: TTestCtrl logs every socket event it is sent,
 * then passes it to an optional test hook, then accepts on its listening socket or routes read,
 * write and close to the accepted connection with that handle. Accepted connections are owned by
 * Connections. SocketClosed drops each closed connection from that list but keeps its pointer in
 * ClosedSockets, so tests can check which sockets closed and in what order.
 */
#pragma once

// Shared by the socket and component tests: a small component that accepts
// connections on its own socket. Their peer is the shared LoopbackPeer.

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
#include "support/LoopbackPeer.h"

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
        // Logged before the hook and before any routing, so events for unknown handles and for
        // FD_CONNECT, which has no branch here, still show up in Events.
        Events.push_back(Event{m.WParam, kind, error, TSockCtrl::HeldEventCount()});
        if (OnSocketEvent) {
            const QPointer<TTestCtrl> self(this);
            const auto handler = OnSocketEvent; // the handler may free this component
            handler(m);
            // A null guard means the hook deleted this component; the routing below reads members
            // and must not run.
            if (!self)
                return;
        }
        // Only an accept on the component's own listening handle creates a connection; any other
        // event goes on to the handle search.
        if (kind == wsock::FD_ACCEPT && Socket() && m.WParam == Socket()->Handle) {
            Accept();
            return;
        }
        TSocketBase *socket = Find(m.WParam);
        if (!socket)
            return;
        // Stored before dispatch so the read, write and disconnect handlers see the error carried
        // by this event.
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
        // Remove frees the connection, since the list owns it, so the pointer kept in
        // ClosedSockets is only good for identity checks. The component's own socket is never in
        // Connections.
        if (socket != Socket())
            Connections.Remove(socket);
    }

    // Linear search by handle; returns null for the listening socket and for handles that are no
    // longer listed.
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
        // In/out length for accept, which writes the peer's address into the new socket's
        // SockAddr.
        int length = sizeof(c->SockAddr);
        c->Handle = Winsock().accept(Socket()->Handle, reinterpret_cast<wsock::sockaddr *>(&c->SockAddr), &length);
        // On failure the unique_ptr frees the unused socket and nothing is listed.
        if (c->Handle == wsock::INVALID_SOCKET)
            return;
        // The accepted connection is registered for read and close events only; write events are
        // not requested.
        Winsock().WSAAsyncSelect(c->Handle, WindowHandle, WM_SOCKETEVENT, wsock::FD_READ | wsock::FD_CLOSE);
        c->State = TSocketState::Connected;
        Connections.Add(std::move(c));
    }
};
