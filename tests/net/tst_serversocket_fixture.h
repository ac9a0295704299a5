#pragma once

// Shared by the server, buffered and line socket tests: a server listening on
// 127.0.0.1 with a port the system picks, a recorder of everything it reports,
// and the set of socket inodes the process holds. Their peer is the shared
// LoopbackPeer.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <QtTest>

#include "platform/ApplicationCore.h"
#include "net/TBasicServerSocket.h"
#include "net/TLineSocket.h"
#include "support/LoopbackPeer.h"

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
