#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/SockTypes.h"
#include "platform/wsock/Winsock.h"

class TSockCtrl;

// One system socket and its IPv4 address, reporting through the component
// that owns it. The virtual operations keep this order in every descendant.
class TSocketBase {
public:
    explicit TSocketBase(TSockCtrl *owner);
    virtual ~TSocketBase();
    TSocketBase(const TSocketBase &) = delete;
    TSocketBase &operator=(const TSocketBase &) = delete;

    virtual void DoRead();
    virtual void DoWrite();
    virtual void DoAccept();
    virtual void DoConnect();
    virtual void Disconnect();
    virtual void Info(TSockInfo code);
    virtual void DoTimeout();
    virtual void DoReject();
    virtual std::string GetName();
    virtual bool Connected() const;
    virtual void SetSocketType(int value);
    // (Construction from a class reference: see TSocketClass.)
    virtual int Send(const void *buffer, int length) = 0;
    virtual int Receive(void *buffer, int length) = 0;
    virtual void PrepareSocket();
    virtual void Listen(std::string &host, std::string &address, std::string &service, uint16_t port,
                        int queueLength) = 0;
    virtual void Connect(std::string &host, std::string &address, std::string &service, uint16_t port,
                         TAsyncOptions options) = 0;
    virtual void Close();

    TSockCtrl *Owner() const { return owner_; }
    int SocketType() const { return socketType_; }
    std::string Name() { return GetName(); }

    // The address and port of ours the peer reached (one getsockname);
    // empty and 0 when unknown.
    struct TLocalName {
        std::string Address;
        uint16_t Port = 0;
    };
    TLocalName LocalName();
    uint16_t LocalPort() { return LocalName().Port; }
    std::string RemoteAddress();
    // Blocking reverse look-up of the peer through the owner; empty when not connected or unknown.
    std::string RemoteHost();
    bool IsState(TSocketState state) const { return State == state; }
    uint16_t BytesAvailable();
    // Turns a library result into LastError or an ESockError; acceptable = an error code taken as 0.
    int CheckResult(int result, int acceptable, int messageNumber);
    void ResolveAddress(std::string &host, std::string &address, std::string &service, uint16_t &port);

    int LastError = 0;
    wsock::SOCKET Handle = wsock::INVALID_SOCKET;
    // The handle Close released (events already posted for it may still arrive).
    wsock::SOCKET ClosedHandle = wsock::INVALID_SOCKET;
    wsock::sockaddr_in SockAddr{};
    TSocketState State = TSocketState::Closed;

protected:
    // Turns a failed socket() into ESockError; returns the handle otherwise.
    wsock::SOCKET CreateHandle();
    // Closes the handle after a failed Listen/Connect step. Callers first make
    // sure the socket still exists: a look-up inside the step may have freed it.
    void CloseAfterFailure();
    // Stores the bound port in the owner's PortNumber and Port.
    void PublishLocalPort();
    // Runs one step of Listen or Connect: a failure closes the handle just
    // made (unless a look-up inside the step freed this socket) and passes on.
    template <class F> void ClosingOnFailure(F &&step)
    {
        const std::weak_ptr<char> alive = alive_;
        try {
            step();
        } catch (...) {
            if (!alive.expired())
                CloseAfterFailure();
            throw;
        }
    }
    // Resolves the address, prepares the handle and binds it there.
    void BindResolved(std::string &host, std::string &address, std::string &service, uint16_t port);
    // Connects the handle to the resolved address; "would block" means in progress.
    void ConnectResolved();
    // A handler called Close while this socket was closing: its handle is gone.
    bool ClosedMeanwhile() const { return Handle == wsock::INVALID_SOCKET || State == TSocketState::Closed; }
    // Lets callers of blocking look-ups notice that this object was freed meanwhile.
    std::weak_ptr<char> Lifetime() const { return alive_; }

    int socketType_ = wsock::SOCK_STREAM;

private:
    TSockCtrl *const owner_;
    std::string name_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};
