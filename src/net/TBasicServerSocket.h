#pragma once

#include "net/TCustomBasicServerSocket.h"

// The server component the program creates: every setting of its base, public.
class TBasicServerSocket : public TCustomBasicServerSocket {
    Q_OBJECT

public:
    explicit TBasicServerSocket(QObject *owner = nullptr);

    using TCustomBasicServerSocket::AllowOnlyIfReverseDNS;
    using TCustomBasicServerSocket::ClientOptions;
    using TCustomBasicServerSocket::MaxConnections;
    using TCustomBasicServerSocket::QueueLength;
    using TCustomBasicServerSocket::RestrictedHosts;
    using TCustomBasicServerSocket::Restriction;
};
