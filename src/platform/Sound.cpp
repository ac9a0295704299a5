/*
 * Plays alert sounds through libcanberra on one background thread, unless a replacement player is
 * installed. Request stores the newest request in a single pending slot and increments a submitted
 * counter; the worker takes the slot, plays it with the lock released, then records the status and
 * marks that counter value finished. Synchronous callers and WaitIdle wait on the same condition
 * variable for finished to catch up with submitted. The worker and the player are function-local
 * statics, created on first use.
 */
#include "platform/Sound.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <canberra.h>

namespace win {
namespace {

// One id for every play, so cancelling it stops whatever this worker played before.
constexpr uint32_t kSoundId = 1;

// One worker thread owns the libcanberra context. Requests replace each other:
// only the newest waiting one is played, and each play cancels the previous.
class CanberraWorker {
public:
    CanberraWorker() : thread_([this] { Run(); }) {}

    // Sets stop_ under the lock, wakes the worker and joins it; a pending request not yet taken is
    // dropped.
    ~CanberraWorker()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void Request(const std::string &path, unsigned flags)
    {
        uint64_t ticket;
        {
            std::lock_guard lock(mutex_);
            // Overwrites a request still waiting, so only the newest is played.
            pending_ = Pending{path, flags};
            // The ticket is the count including this request; finished_ reaching it means this
            // request, or a newer one that replaced it, has been played.
            ticket = ++submitted_;
        }
        wake_.notify_all();
        if (!(flags & SND_ASYNC)) {
            std::unique_lock lock(mutex_);
            // A synchronous call waits until a play covering its ticket has finished, or until
            // shutdown.
            done_.wait(lock, [&] { return finished_ >= ticket || stop_; });
        }
    }

    bool WaitIdle(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        // False on timeout; true at once when nothing has been submitted yet.
        return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finished_ >= submitted_; });
    }

    SoundStatus Status()
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

private:
    struct Pending {
        std::string Path;
        unsigned Flags;
    };

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || pending_.has_value(); });
            if (stop_)
                break;
            Pending p = std::move(*pending_);
            pending_.reset();
            // Read while locked, so requests submitted later keep finished_ below submitted_ until
            // they are played.
            const uint64_t ticket = submitted_;
            // Unlocked during Play so callers can queue a new request without waiting for the
            // sound server.
            lock.unlock();
            SoundStatus s = Play(p);
            lock.lock();
            // Requests is carried over from the previous status, since Play returns a fresh one.
            s.Requests = status_.Requests + 1;
            status_ = s;
            finished_ = ticket;
            done_.notify_all();
        }
        lock.unlock();
        // The context is destroyed on the worker thread, the only thread that uses it.
        if (ctx_)
            ca_context_destroy(ctx_);
    }

    bool Open()
    {
        if (ctx_)
            return true;
        // A failed creation is retried on the next request.
        if (ca_context_create(&ctx_) != CA_SUCCESS) {
            ctx_ = nullptr;
            return false;
        }
        ca_context_change_props(ctx_, CA_PROP_APPLICATION_NAME, "Harbinet", nullptr);
        if (ca_context_open(ctx_) != CA_SUCCESS) {
            // No server now; try again on the next request.
            ca_context_destroy(ctx_);
            ctx_ = nullptr;
            return false;
        }
        return true;
    }

    SoundStatus Play(const Pending &p)
    {
        SoundStatus s;
        s.ContextOpen = Open();
        if (!s.ContextOpen) {
            s.LastResult = CA_ERROR_DISCONNECTED;
            return s;
        }
        ca_context_cancel(ctx_, kSoundId);
        int r = p.Path.empty()
                    ? CA_ERROR_NOTFOUND
                    : ca_context_play(ctx_, kSoundId, CA_PROP_MEDIA_FILENAME, p.Path.c_str(), CA_PROP_MEDIA_ROLE,
                                      "event", CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr);
        // These results mean the file could not be used; other errors are kept without a fallback.
        if (r == CA_ERROR_NOTFOUND || r == CA_ERROR_CORRUPT || r == CA_ERROR_NOTSUPPORTED || r == CA_ERROR_IO ||
            r == CA_ERROR_ACCESS) {
            if (!(p.Flags & SND_NODEFAULT)) {
                s.PlayedDefault = true;
                // The fallback plays the theme's bell event; PlayedDefault records that it was
                // tried, whatever its result.
                r = ca_context_play(ctx_, kSoundId, CA_PROP_EVENT_ID, "bell", CA_PROP_MEDIA_ROLE, "event", nullptr);
            }
        }
        s.LastResult = r;
        return s;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<Pending> pending_;
    uint64_t submitted_ = 0;
    uint64_t finished_ = 0;
    bool stop_ = false;
    SoundStatus status_;
    ca_context *ctx_ = nullptr; // worker thread only
    std::thread thread_;        // last: starts after every member above exists
};

CanberraWorker &Worker()
{
    static CanberraWorker worker;
    return worker;
}

SoundPlayer &Player()
{
    static SoundPlayer player;
    return player;
}

} // namespace

bool sndPlaySound(const std::string &path, unsigned flags)
{
    // A replacement player takes the call and its result is returned; the worker is not used.
    if (Player())
        return Player()(path, flags);
    // Always true here: the request is taken even when no sound server can be reached.
    Worker().Request(path, flags);
    return true;
}

void SetSoundPlayer(SoundPlayer player)
{
    // An empty function makes Player() test false again, restoring the worker path.
    Player() = std::move(player);
}

SoundStatus GetSoundStatus()
{
    return Worker().Status();
}

bool WaitSoundIdle(int timeoutMs)
{
    return Worker().WaitIdle(timeoutMs);
}

} // namespace win
