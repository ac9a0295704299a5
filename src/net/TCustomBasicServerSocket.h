#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/SockTypes.h"
#include "net/THostRestriction.h"
#include "net/TSockCtrl.h"
#include "net/TSocketList.h"

// A component that listens on one TCP port, takes every incoming connection
// into an object of its socket class, accepts or refuses it at once (limit,
// reverse name, restricted hosts) and reports the outcome through events.
// TBasicServerSocket publishes what this class keeps protected.
class TCustomBasicServerSocket : public TSockCtrl, public TServerSocketEvents {
    Q_OBJECT

public:
    // Accepting failed for lack of descriptors (the library's error code),
    // or works again (0); each once per episode.
    using TAcceptErrorEvent = std::function<void(QObject *Sender, int ErrorCode)>;

    explicit TCustomBasicServerSocket(QObject *owner = nullptr);
    // Frees every connection without a single event, then the listening socket.
    ~TCustomBasicServerSocket() override;

    void SocketClosed(TSocketBase *socket) override;
    void HandleSocketEvent(const TMessage &message) override;
    void DoDisconnect(TSocketBase *socket) override;

    // Connections taken per accept notification at most.
    static constexpr int kAcceptsPerNotification = 64;

    // Takes one pending connection and accepts or refuses it.
    virtual void AcceptConnection();
    // Reports the refusal, then closes the connection; it is freed on its closed-socket message.
    virtual void RejectConnection(TSocketBase *socket);
    // Does the peer address match an entry of RestrictedHosts? Name entries cost a reverse look-up each.
    virtual bool MatchRestrictedHost(const std::string &peerAddress);

    // Listens with a new socket of the given class, which also becomes the class of every accepted connection.
    void Listen(const TSocketClass &socketClass);
    template <class T> void Listen() { Listen(TSocketClass::Of<T>()); }

    // The first listed connection with this handle, or none.
    TSocketBase *FindConnection(wsock::SOCKET handle) const;
    const TSocketList &Connections() const { return connections_; }

    // Takes the next dot-separated component off text; runs of dots count as one separator.
    static std::string NextComponent(std::string &text);

    TAcceptErrorEvent OnAcceptError;

    // Asks for the reverse name of every connection as it is taken, before
    // its handler runs, for handlers that look names up: a batch's names are
    // then asked for together. Off by default, so a port that never names
    // its peers sends no query for them.
    bool PrefetchNames = false;

    // A connection that finds the set full makes room by closing the held
    // connection that has been quiet longest, if it has been quiet (nothing
    // received since it was accepted or since its last data) for longer than
    // this; zero (the default) never closes one. So idle peers cannot keep
    // the set full for good.
    std::chrono::milliseconds IdleLimit{0};
    // The clock idleness is measured with (tests step it).
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    TClock Clock;

protected:
    int MaxConnections = 16;
    TAsyncOptions ClientOptions = csoRead | csoWrite;
    int QueueLength = 5;
    std::vector<std::string> RestrictedHosts;
    THostRestriction Restriction = hrDeny;
    bool AllowOnlyIfReverseDNS = false;

private:
    // Takes pending connections until none is left, the batch is full or the
    // set has no room, then accepts or refuses each in turn.
    void AcceptPending();
    // Takes one connection off the listen queue; none when there is none or the server is gone.
    std::unique_ptr<TSocketBase> TakeConnection();
    // Lists a taken connection and accepts or refuses it.
    void AdmitConnection(std::unique_ptr<TSocketBase> created);
    bool Refused(TSocketBase *connection);
    // A listed connection that Close has released this handle of.
    TSocketBase *FindClosedConnection(wsock::SOCKET handle) const;
    void AcceptFailed(int error);
    std::chrono::steady_clock::time_point Now() const;
    // Closes quiet connections while the set is over the limit; true when it made room.
    bool MakeRoom(TSocketBase *arriving);
    // Listed connections not yet closed for idleness.
    int HeldCount() const;

    TSocketList connections_;
    // When each listed connection last received (or was accepted).
    std::unordered_map<const TSocketBase *, std::chrono::steady_clock::time_point> lastActive_;
    // Connections closed to make room, listed until their closed-socket message.
    std::vector<const TSocketBase *> evicted_;
    bool acceptStarved_ = false;
};
