/*
 * Runs submitted jobs on detached threads that share one state block with the pool through a
 * shared_ptr. Submit queues a job and starts a thread only when none is idle and the limit is not
 * reached; otherwise it wakes one waiting thread.
 */
#include "platform/wsock/WsockWorkerPool.h"

#include <thread>

namespace wsock::detail {

WsockWorkerPool::WsockWorkerPool(int maxThreads) : shared_(std::make_shared<Shared>()), limit_(maxThreads) {}

WsockWorkerPool::~WsockWorkerPool()
{
    std::lock_guard guard(shared_->lock);
    // Queued jobs are dropped here. A thread inside a job finishes it, then sees stopping on its
    // next wait and exits, touching only the shared block.
    shared_->stopping = true;
    shared_->jobs.clear();
    shared_->wake.notify_all();
}

void WsockWorkerPool::Submit(std::function<void()> job)
{
    std::lock_guard guard(shared_->lock);
    shared_->jobs.push_back(std::move(job));
    if (shared_->idle == 0 && shared_->threads < limit_) {
        ++shared_->threads;
        std::thread(Run, shared_).detach();
    } else {
        shared_->wake.notify_one();
    }
}

int WsockWorkerPool::ThreadCount() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->threads;
}

void WsockWorkerPool::Run(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->lock);
    for (;;) {
        // idle counts threads blocked in this wait, and Submit reads it to decide whether to start
        // a new thread.
        ++shared->idle;
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
        --shared->idle;
        if (shared->stopping)
            break;
        auto job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // whatever the job holds is released outside the lock
        lock.lock();
    }
    --shared->threads;
}

} // namespace wsock::detail
