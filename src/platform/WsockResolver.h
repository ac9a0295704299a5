#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Winsock.h"
#include "WsockLookup.h"
#include "WsockLookupCache.h"
#include "WsockWorkerPool.h"

class QObject;

namespace wsock::detail {

// The asynchronous look-ups: questions go to the worker pool (or the cache),
// answers come back to the GUI thread, which fills the caller's buffer only
// while the request is still live and then posts the caller's message.
class WsockResolver {
public:
    WsockResolver();
    ~WsockResolver();
    WsockResolver(const WsockResolver &) = delete;
    WsockResolver &operator=(const WsockResolver &) = delete;

    // Returns the request handle, or 0 with the last error set.
    HANDLE Start(LookupQuery query, win::HWND wnd, win::UINT msg, char *buf, int buflen);
    // 0 when the request was live; it then writes and posts nothing.
    int Cancel(HANDLE request);
    // Forgets every request and every cached answer (WSACleanup).
    void Reset();
    // The application object is going away: nothing more can be delivered.
    void DetachFromApplication();

    void SetDelay(int milliseconds) { delayMs = milliseconds; }
    LookupCounters Counters() const { return counters; }
    void ClearCache() { cache.Clear(); }

private:
    struct Request {
        win::HWND wnd;
        win::UINT msg;
        char *buf;
        int buflen;
    };
    using Answer = std::shared_ptr<const LookupResult>;
    // Where worker threads hand their answers; empty once the receiver is gone.
    struct Mailbox {
        std::mutex lock;
        QObject *receiver = nullptr;
    };

    QObject *Receiver();
    void Resolved(const std::string &key, uint64_t generation, const Answer &answer);
    void Deliver(HANDLE request, const Answer &answer);
    void Finish(HANDLE request, const Answer &answer);

    std::unordered_map<HANDLE, Request> requests;
    std::unordered_map<std::string, std::vector<HANDLE>> inFlight;
    WsockLookupCache cache;
    WsockWorkerPool pool;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    HANDLE nextRequest = 1;
    uint64_t generation = 0;
    int delayMs = 0;
    LookupCounters counters;
};

} // namespace wsock::detail
