/*
 * Declares the UDP socket class, which adds sending to and receiving from explicit addresses to
 * the base socket.
 */
#pragma once

#include "net/TSocketBase.h"

// A UDP socket; it holds a handle from construction to destruction.
class TDatagramSocket : public TSocketBase {
public:
    explicit TDatagramSocket(TSockCtrl *owner);

    void SetSocketType(int value) override;
    int Send(const void *buffer, int length) override;
    int Receive(void *buffer, int length) override;
    void Listen(std::string &host, std::string &address, std::string &service, uint16_t port, int queueLength) override;
    void Connect(std::string &host, std::string &address, std::string &service, uint16_t port,
                 TAsyncOptions options) override;
    void Close() override;
    virtual int SendToDefaultPort(const std::string &address, const void *buffer, int length);
    // Resolves address on every call, so one socket can send to many peers.
    virtual int SendTo(const std::string &address, uint16_t port, const void *buffer, int length);
    // Also reports each datagram's sender through from.
    virtual int ReceiveFrom(void *buffer, int length, wsock::sockaddr_in *from, int *fromLength);

private:
    void CheckDatagramSize(int length) const;
    // Creates a handle only when none is held.
    void EnsureHandle();
};
