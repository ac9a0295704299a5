#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/FileDescriptor.h"

class QSocketNotifier;

// One detector per user and settings folder: the first start holds a lock in
// the user's runtime folder and listens on a local socket beside it; a second
// start finds the lock taken, asks the first to show its window and ends.
// A second lock, per user and network namespace, goes to the one instance
// that runs the packet sensor, so two detectors with different settings
// folders do not report every stealth scan twice.
class SingleInstance {
public:
    // Longest wait of a second start for the first one's answer.
    static constexpr int AnswerTimeoutMs = 2000;

    // The runtime folder: $XDG_RUNTIME_DIR/harbinet when that is ours,
    // otherwise /tmp/harbinet-<uid>; made private (0700) and checked to be
    // ours and no link.
    static std::string RuntimeFolder(std::string &error);

    explicit SingleInstance(const std::string &configFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this is the first start for the folder (the lock is now
    // ours); false when another instance holds it. A runtime folder that
    // cannot be used is no reason not to start: true, with Problem() set.
    bool Acquire();
    const std::string &Problem() const { return problem_; }
    // A second start: asks the running one to show its window; true when it
    // answered in time.
    bool AskToShow();
    // The first start, once the event loop runs: answers later starts by
    // calling onShow.
    void Listen(std::function<void()> onShow);

    // The sensor lock, per user and network namespace: true when this
    // instance may run the packet sensor.
    bool AcquireSensor();

private:
    void Answer();

    std::string key_;
    std::string folder_;
    std::string problem_;
    FileDescriptor lock_;
    FileDescriptor sensorLock_;
    FileDescriptor server_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onShow_;
};
