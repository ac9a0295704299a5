/*
 * Start takes a request and answers it from the cache or hands the question to a worker pool
 * through Ask. Requests for the same key wait together in inFlight_, so one question serves them
 * all. Workers post each answer through the mailbox's receiver to Resolved on the GUI thread,
 * which caches it and delivers it to every waiter. Finish writes the caller's buffer and posts its
 * message only while the request is still in requests_. The generation counter lets Reset discard
 * answers to questions asked before it.
 */
#include "platform/wsock/WsockResolver.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "platform/wsock/WsockErrors.h"

namespace wsock::detail {

WsockResolver::WsockResolver() = default;

WsockResolver::~WsockResolver()
{
    DetachFromApplication();
}

QObject *WsockResolver::Receiver()
{
    // The lock is shared with worker threads, which read receiver before posting an answer.
    std::lock_guard guard(mailbox_->lock);
    if (!mailbox_->receiver && QCoreApplication::instance()) {
        // Owned by the application object, so it lives on the GUI thread and
        // goes when the application does.
        mailbox_->receiver = new QObject(QCoreApplication::instance());
        // When the application destroys the receiver, the mailbox is emptied so workers stop
        // posting to it. The lambda holds the shared mailbox, not this.
        QObject::connect(mailbox_->receiver, &QObject::destroyed, [box = mailbox_] {
            std::lock_guard g(box->lock);
            box->receiver = nullptr;
        });
    }
    return mailbox_->receiver;
}

HANDLE WsockResolver::Start(LookupQuery query, win::HWND wnd, win::UINT msg, char *buf, int buflen)
{
    QObject *receiver = Receiver();
    if (!receiver)
        return Fail<HANDLE>(WSAENETDOWN, 0); // no event loop to answer through
    // Handles count up from 1, which keeps 0 free for the failure return.
    const HANDLE request = nextRequest_++;
    requests_.emplace(request, Request{wnd, msg, buf, buflen});
    std::string key = query.Key();
    if (Answer cached = cache_.Find(key)) {
        ++counters_.cacheHits;
        AnswerSoon(request, cached); // still answered through the event loop, never inside this call
        return request;
    }
    const bool reverse = query.kind == LookupQuery::Kind::HostByAddr;
    // If a worker already has this key, the new request joins its waiters instead of asking again.
    const bool asking = inFlight_.count(key) != 0;
    // The bound only stops new reverse questions; a request for one already out joins it below.
    if (reverse && !asking && reverseInFlight_ >= kMaxReverseInFlight) {
        AnswerSoon(request, TimedOut()); // too many questions out already: nothing asked, nothing cached
        return request;
    }
    if (!asking)
        Ask(std::move(query), key);
    // While the server counts as slow, the question has still gone out to fill the cache, but this
    // request gets the failure at once and waits for nothing.
    if (reverse && SlowNameServer()) {
        AnswerSoon(request, TimedOut());
        return request;
    }
    inFlight_[key].push_back(request);
    // If the answer comes first, the request has left requests_ and GiveUp does nothing.
    if (reverse)
        QTimer::singleShot(kReverseAnswerMs, receiver,
                           [this, request, key] { ApplicationCore::Guard(nullptr, [&] { GiveUp(request, key); }); });
    return request;
}

void WsockResolver::Prefetch(LookupQuery query)
{
    if (!Receiver())
        return;
    const std::string key = query.Key();
    if (inFlight_.count(key) != 0 || cache_.Find(key))
        return;
    if (query.kind == LookupQuery::Kind::HostByAddr && reverseInFlight_ >= kMaxReverseInFlight)
        return;
    Ask(std::move(query), key);
}

void WsockResolver::Ask(LookupQuery query, const std::string &key)
{
    const bool reverse = query.kind == LookupQuery::Kind::HostByAddr;
    // operator[] creates an empty waiter list, so a prefetched key also counts as asked and a
    // later Start joins it.
    inFlight_[key]; // being asked, even while no request waits for the answer
    ++counters_.resolverCalls;
    if (reverse)
        ++reverseInFlight_;
    (reverse ? reversePool_ : pool_).Submit([this, box = mailbox_, query = std::move(query), key, gen = generation_] {
        Answer answer = std::make_shared<const LookupResult>(ResolveLookup(query));
        std::lock_guard guard(box->lock);
        if (box->receiver)
            QMetaObject::invokeMethod(
                box->receiver,
                [this, key, gen, answer] { ApplicationCore::Guard(nullptr, [&] { Resolved(key, gen, answer); }); },
                Qt::QueuedConnection);
    });
}

void WsockResolver::AnswerSoon(HANDLE request, const Answer &answer)
{
    QMetaObject::invokeMethod(
        Receiver(), [this, request, answer] { ApplicationCore::Guard(nullptr, [&] { Deliver(request, answer); }); },
        Qt::QueuedConnection);
}

std::shared_ptr<const LookupResult> WsockResolver::TimedOut()
{
    // Built once and shared by every time-out answer.
    static const Answer failed = [] {
        LookupResult r;
        r.error = WSATRY_AGAIN;
        return std::make_shared<const LookupResult>(std::move(r));
    }();
    return failed;
}

void WsockResolver::GiveUp(HANDLE request, const std::string &key)
{
    if (!requests_.count(request))
        return; // answered or cancelled meanwhile
    const auto it = inFlight_.find(key);
    if (it != inFlight_.end())
        std::erase(it->second, request);
    MarkSlow();
    // Later requests get this failure at once until Resolved puts the real answer over it.
    cache_.Put(key, TimedOut());
    Finish(request, TimedOut());
}

bool WsockResolver::SlowNameServer() const
{
    return WsockLookupCache::Clock::now() < slowUntil_;
}

void WsockResolver::MarkSlow()
{
    slowUntil_ = WsockLookupCache::Clock::now() + std::chrono::milliseconds(kSlowServerMs);
}

void WsockResolver::Resolved(const std::string &key, uint64_t gen, const Answer &answer)
{
    if (gen != generation_)
        return; // asked before the last WSACleanup
    // Keys starting with "A:" are counted here as reverse look-ups, balancing the count Ask
    // raised.
    if (key.rfind("A:", 0) == 0) {
        --reverseInFlight_;
        if (answer->error == WSATRY_AGAIN)
            MarkSlow(); // the name server gave up on it too
    }
    cache_.Put(key, answer);
    const auto it = inFlight_.find(key);
    if (it == inFlight_.end())
        return;
    // The waiters are taken and the key erased before delivering, so each request is delivered
    // once.
    const std::vector<HANDLE> waiting = std::move(it->second);
    inFlight_.erase(it);
    for (const HANDLE request : waiting)
        Deliver(request, answer);
}

void WsockResolver::Deliver(HANDLE request, const Answer &answer)
{
    if (delayMs_ <= 0) {
        Finish(request, answer);
        return;
    }
    QTimer::singleShot(delayMs_, Receiver(),
                       [this, request, answer] { ApplicationCore::Guard(nullptr, [&] { Finish(request, answer); }); });
}

void WsockResolver::Finish(HANDLE request, const Answer &answer)
{
    const auto it = requests_.find(request);
    if (it == requests_.end())
        return; // cancelled: nothing is written, nothing posted
    const Request r = it->second;
    requests_.erase(it);
    int length = 0;
    int error = answer->error;
    if (error == 0) {
        length = LookupBufferSize(*answer);
        // For example, an answer needing 120 bytes with buflen 100 leaves the buffer untouched and
        // posts length 120 with WSAENOBUFS.
        if (length > r.buflen)
            error = WSAENOBUFS; // the length tells the caller what it would take
        else
            WriteLookupBuffer(*answer, r.buf);
    }
    // The low word carries the length and the high word the error.
    win::PostMessage(r.wnd, r.msg, request, win::MakeLong(static_cast<uint16_t>(length), static_cast<uint16_t>(error)));
}

int WsockResolver::Cancel(HANDLE request)
{
    // An unknown, finished or already cancelled handle fails with WSAEINVAL.
    if (requests_.erase(request) == 0)
        return Fail(WSAEINVAL);
    return 0;
}

void WsockResolver::Reset()
{
    requests_.clear();
    inFlight_.clear();
    reverseInFlight_ = 0;
    slowUntil_ = {};
    cache_.Clear();
    // Answers still coming from workers asked before this carry the old generation, so Resolved
    // ignores them.
    ++generation_;
}

void WsockResolver::DetachFromApplication()
{
    std::lock_guard guard(mailbox_->lock);
    // Workers that finish later find no receiver and post nothing.
    mailbox_->receiver = nullptr;
}

} // namespace wsock::detail
