#pragma once

#include "net/TSocketBase.h"

// A TCP socket: listens, or connects, and sends and receives once connected.
class TStreamSocket : public TSocketBase {
public:
    explicit TStreamSocket(TSockCtrl *owner);

    void SetSocketType(int value) override;
    int Send(const void *buffer, int length) override;
    int Receive(void *buffer, int length) override;
    void Listen(std::string &host, std::string &address, std::string &service, uint16_t port, int queueLength) override;
    void Connect(std::string &host, std::string &address, std::string &service, uint16_t port,
                 TAsyncOptions options) override;
};
