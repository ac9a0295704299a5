#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace wsock::detail {

// A small bounded set of threads for blocking resolver calls. Threads start
// on demand up to the limit and then share one queue, so a burst of look-ups
// waits instead of creating threads. The threads own the queue with the pool,
// so destroying the pool while a resolver call blocks neither waits nor crashes.
class WsockWorkerPool {
public:
    explicit WsockWorkerPool(int maxThreads = 4);
    ~WsockWorkerPool();
    WsockWorkerPool(const WsockWorkerPool &) = delete;
    WsockWorkerPool &operator=(const WsockWorkerPool &) = delete;

    void Submit(std::function<void()> job);
    int ThreadCount() const;

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        int threads = 0;
        int idle = 0;
        bool stopping = false;
    };
    static void Run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    const int limit_;
};

} // namespace wsock::detail
