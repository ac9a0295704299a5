#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wsock/Winsock.h"
#include "platform/wsock/WsockLookup.h"
#include "platform/wsock/WsockLookupCache.h"
#include "platform/wsock/WsockWorkerPool.h"

class QObject;

namespace wsock::detail {

// The asynchronous look-ups: questions go to the worker pool (or the cache),
// answers come back to the GUI thread, which fills the caller's buffer only
// while the request is still live and then posts the caller's message.
//
// A reverse look-up asks about a peer's address, and the peer controls how
// slow its name server is; the detector waits for the answer while every
// listener's events are held. So a reverse look-up that has not answered
// within kReverseAnswerMs is answered with "Non-Authoritative Host not
// found" (WSATRY_AGAIN), and that failure is cached like any other (the real
// answer replaces it when it comes). After such a time-out the name server
// counts as slow for kSlowServerMs: reverse look-ups not in the cache are
// then answered with that failure at once while the question still goes out
// to fill the cache, so a run of scans from slow addresses cannot add up
// their waits. Reverse look-ups run on their own workers, so slow ones
// never delay a service or host-name look-up, and at most
// kMaxReverseInFlight distinct ones are asked at a time.
class WsockResolver {
public:
    static constexpr int kReverseAnswerMs = 1500;
    static constexpr int kSlowServerMs = 30000;
    static constexpr size_t kMaxReverseInFlight = 256;

    WsockResolver();
    ~WsockResolver();
    WsockResolver(const WsockResolver &) = delete;
    WsockResolver &operator=(const WsockResolver &) = delete;

    // Returns the request handle, or 0 with the last error set.
    HANDLE Start(LookupQuery query, win::HWND wnd, win::UINT msg, char *buf, int buflen);
    // Asks ahead of a Start that is likely to follow, so that its answer is
    // cached or on its way by then; nothing is written or posted. Nothing is
    // asked when the answer is cached or asked for already, or when the
    // reverse look-ups out are at their bound.
    void Prefetch(LookupQuery query);
    // 0 when the request was live; it then writes and posts nothing.
    int Cancel(HANDLE request);
    // Forgets every request and every cached answer (WSACleanup).
    void Reset();
    // The application object is going away: nothing more can be delivered.
    void DetachFromApplication();

    void SetDelay(int milliseconds) { delayMs_ = milliseconds; }
    LookupCounters Counters() const { return counters_; }
    void ClearCache() { cache_.Clear(); }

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
    // Hands the question to a worker; its answer fills the cache and the requests waiting for it.
    void Ask(LookupQuery query, const std::string &key);
    void Resolved(const std::string &key, uint64_t generation, const Answer &answer);
    void Deliver(HANDLE request, const Answer &answer);
    void Finish(HANDLE request, const Answer &answer);
    // Answered at once, still through the event loop.
    void AnswerSoon(HANDLE request, const Answer &answer);
    // The reverse look-up's time is up: answered with the time-out failure.
    void GiveUp(HANDLE request, const std::string &key);
    bool SlowNameServer() const;
    static std::shared_ptr<const LookupResult> TimedOut();
    void MarkSlow();

    std::unordered_map<HANDLE, Request> requests_;
    std::unordered_map<std::string, std::vector<HANDLE>> inFlight_;
    WsockLookupCache cache_;
    WsockWorkerPool pool_;
    WsockWorkerPool reversePool_;
    size_t reverseInFlight_ = 0;
    WsockLookupCache::Clock::time_point slowUntil_{};
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    HANDLE nextRequest_ = 1;
    uint64_t generation_ = 0;
    int delayMs_ = 0;
    LookupCounters counters_;
};

} // namespace wsock::detail
