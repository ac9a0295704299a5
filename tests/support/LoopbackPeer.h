#pragma once

#include <cstdint>
#include <string>

#include <sys/socket.h>

// The remote end the code under test talks to: a plain blocking system
// socket on the loopback interface, connecting to 127.0.0.1 (from a chosen
// loopback address when asked). The descriptor is opened on first use, so a
// peer that never connects holds none; a read waits at most five seconds,
// so no test hangs on a peer.
class LoopbackPeer {
public:
    // SOCK_STREAM, or SOCK_DGRAM for a peer that only binds and receives.
    explicit LoopbackPeer(int type = SOCK_STREAM) : type_(type) {}
    ~LoopbackPeer() { Close(); }
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    // The descriptor, opened now if need be (for socket options of a test's own).
    int Fd();
    // Gives the peer the address (dotted, any port) before it connects.
    bool BindTo(const char *dotted);
    // Binds to 127.0.0.1 at a port the system picks; that port, or 0.
    uint16_t Bind();
    // Connects to 127.0.0.1:port, from fromAddress (any port) when given; a
    // second connect starts from a fresh socket. 0, or the errno.
    int Connect(uint16_t port, const char *fromAddress = nullptr);
    // The peer's own port.
    uint16_t Port() const;

    // Sends all of data; false on any failure.
    bool Send(const std::string &data);
    // What is waiting now, without blocking; closed is set when the other side closed its end.
    std::string ReceiveNow(bool *closed = nullptr);
    // True once the other side has closed the connection (end of stream or
    // reset); waits up to timeoutMs while the event loop keeps running.
    bool WaitClosedByServer(int timeoutMs);

    // Ends the connection with a reset instead of an orderly close.
    void Reset();
    void Close();

private:
    bool Open();

    int type_;
    int fd_ = -1;
    bool used_ = false; // a connect was tried on this socket
};
