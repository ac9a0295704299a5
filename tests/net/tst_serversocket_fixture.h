#pragma once

// Shared by the server, buffered and line socket tests: a server listening on
// 127.0.0.1 with a port the system picks, a recorder of everything it reports,
// a blocking POSIX peer, and the set of socket inodes the process holds.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>

#include "platform/ApplicationCore.h"
#include "net/TBasicServerSocket.h"
#include "net/TLineSocket.h"

namespace fixture {

// One report of the server, in order.
struct Report {
    enum Kind { Info, Accept, Reject, Read, Write, Disconnect } What;
    int Code; // the info code, or -1
    TSocketBase *Socket;
};

// Records every event of a server and every exception the application sees.
class Recorder {
public:
    explicit Recorder(TBasicServerSocket &server)
    {
        server.OnInfo = [this](QObject *, TSockInfo code, TSocketBase *s) {
            Reports.push_back({Report::Info, int(code), s});
        };
        server.OnAccept = [this](QObject *, TSocketBase *s) { Reports.push_back({Report::Accept, -1, s}); };
        server.OnReject = [this](QObject *, TSocketBase *s) { Reports.push_back({Report::Reject, -1, s}); };
        server.OnRead = [this](QObject *, TSocketBase *s) { Reports.push_back({Report::Read, -1, s}); };
        server.OnWrite = [this](QObject *, TSocketBase *s) { Reports.push_back({Report::Write, -1, s}); };
        server.OnDisconnect = [this](QObject *, TSocketBase *s) { Reports.push_back({Report::Disconnect, -1, s}); };
        ApplicationCore::SetExceptionHandler(
            [this](QObject *, const std::exception &e) { Exceptions.push_back(e.what()); });
    }
    ~Recorder() { ApplicationCore::SetExceptionHandler({}); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    int Count(Report::Kind kind, int code = -1) const
    {
        int n = 0;
        for (const Report &r : Reports)
            n += r.What == kind && r.Code == code;
        return n;
    }
    // The reports about one socket, leaving out the receive and send attempts (codes 5 and 6).
    std::vector<Report> About(const TSocketBase *socket) const
    {
        std::vector<Report> result;
        for (const Report &r : Reports)
            if (r.Socket == socket && !(r.What == Report::Info && (r.Code == 5 || r.Code == 6)))
                result.push_back(r);
        return result;
    }
    TSocketBase *LastAccepted() const
    {
        for (auto it = Reports.rbegin(); it != Reports.rend(); ++it)
            if (it->What == Report::Accept)
                return it->Socket;
        return nullptr;
    }

    std::vector<Report> Reports;
    std::vector<std::string> Exceptions;
};

// Listens on 127.0.0.1, port chosen by the system, with sockets of class T; returns the port.
template <class T = TLineSocket> uint16_t ListenOnLoopback(TBasicServerSocket &server)
{
    server.SetAddress("127.0.0.1");
    server.SetPort("0");
    server.Listen<T>();
    return server.PortNumber;
}

// A blocking TCP peer on the loopback interface.
class Peer {
public:
    Peer() : Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Peer() { Close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    static sockaddr_in Address(const char *dotted, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, dotted, &a.sin_addr);
        return a;
    }
    bool BindTo(const char *dotted)
    {
        const sockaddr_in a = Address(dotted, 0);
        return ::bind(Fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    }
    bool Connect(uint16_t port)
    {
        const sockaddr_in a = Address("127.0.0.1", port);
        return ::connect(Fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    }
    bool Send(const std::string &data)
    {
        return ::send(Fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
    }
    // What is waiting now, without blocking; closed is set when the server closed its end.
    std::string ReceiveNow(bool *closed = nullptr)
    {
        char buffer[4096];
        const ssize_t n = ::recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (closed)
            *closed = n == 0;
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    // Ends the connection with a reset instead of an orderly close.
    void Reset()
    {
        const linger l{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    void Close()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

    int Fd;
};

// The inodes of every socket the process holds open.
inline std::set<std::string> SocketInodes()
{
    std::set<std::string> inodes;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return inodes;
    while (const dirent *entry = ::readdir(dir)) {
        char target[256];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)).rfind("socket:", 0) == 0)
            inodes.insert(std::string(target, size_t(n)));
    }
    ::closedir(dir);
    return inodes;
}

// A line socket that counts the live objects of its class.
class CountedLineSocket : public TLineSocket {
public:
    explicit CountedLineSocket(TSockCtrl *owner) : TLineSocket(owner) { ++Live; }
    ~CountedLineSocket() override { --Live; }

    static inline std::atomic<int> Live{0};
};

} // namespace fixture
