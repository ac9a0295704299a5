/*
 * Starts programs with posix_spawn and reaps them when they end. SpawnProgram builds the argv
 * array and file actions, spawns the given file path literally, then hands the pid to one
 * ChildReaper owned by the application object; the reaper calls the exit handler once the child
 * has been waited for. The reaper prefers a pidfd read notifier per child and falls back to a 200
 * ms timer that polls the children without one. FindProgramOnPath and IsExecutableFile resolve a
 * bare program name beforehand. Watching needs an existing application object; without one the
 * child is started but never watched here.
 */
#include "platform/ProcessLaunch.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <map>
#include <memory>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "platform/SpawnAttributes.h"

// The process environment, passed unchanged to every spawned child.
extern char **environ;

namespace win {
namespace {

// Watches started children: a pidfd per child where the kernel offers one,
// otherwise a slow poll with WNOHANG. Lives as a child of the application
// object, so it goes away with the event loop it depends on.
class ChildReaper : public QObject {
public:
    explicit ChildReaper(QObject *parent) : QObject(parent)
    {
        // The timer only serves children without a pidfd; Watch starts it and PollAll stops it
        // once no such child is left.
        poll_.setInterval(200);
        connect(&poll_, &QTimer::timeout, this, [this] { ApplicationCore::Guard(this, [&] { PollAll(); }); });
    }

    ~ChildReaper() override
    {
        // Children still unreaped at destruction only have their pidfds closed; their handlers are
        // never called.
        for (auto &[pid, child] : children_)
            if (child.PidFd >= 0)
                ::close(child.PidFd);
    }

    void Watch(pid_t pid, ProcessExitHandler onExit)
    {
        Child child;
        child.OnExit = std::move(onExit);
        // A negative result, from missing kernel support or any other failure, puts this child on
        // the polling timer instead.
        child.PidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (child.PidFd >= 0) {
            // The pidfd becomes readable when the process ends, which fires the notifier and leads
            // to TryReap.
            child.Notifier = std::make_unique<QSocketNotifier>(child.PidFd, QSocketNotifier::Read);
            connect(child.Notifier.get(), &QSocketNotifier::activated, this,
                    [this, pid] { ApplicationCore::Guard(this, [&] { TryReap(pid); }); });
        } else if (!poll_.isActive()) {
            poll_.start();
        }
        children_.emplace(pid, std::move(child));
    }

    int Count() const { return static_cast<int>(children_.size()); }

private:
    struct Child {
        int PidFd = -1;
        std::unique_ptr<QSocketNotifier> Notifier;
        ProcessExitHandler OnExit;
    };

    void TryReap(pid_t pid)
    {
        // Waits for pid without blocking and retries on EINTR. A result of 0 means the child is
        // still running. Any other result, including a failed wait, ends the watch and reports
        // status -1 for the failure.
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return; // still running
        auto it = children_.find(pid);
        if (it == children_.end())
            return;
        // Moved out before the erase so the handler outlives the map entry, and the entry is gone
        // before it runs, so a handler that spawns again or calls RunningChildren sees the updated
        // map.
        ProcessExitHandler handler = std::move(it->second.OnExit);
        if (it->second.PidFd >= 0) {
            // The notifier is destroyed before close so it never watches a closed descriptor.
            it->second.Notifier.reset();
            ::close(it->second.PidFd);
        }
        children_.erase(it);
        if (handler)
            handler(pid, r < 0 ? -1 : status);
    }

    void PollAll()
    {
        // Pids are collected first because TryReap erases from children_, which would invalidate
        // an iterator over it.
        std::vector<pid_t> polled;
        for (const auto &[pid, child] : children_)
            if (child.PidFd < 0)
                polled.push_back(pid);
        for (pid_t pid : polled)
            TryReap(pid);
        // The timer stops once no child without a pidfd remains; Watch restarts it for the next
        // such child.
        bool anyPolled = false;
        for (const auto &[pid, child] : children_)
            anyPolled = anyPolled || child.PidFd < 0;
        if (!anyPolled)
            poll_.stop();
    }

    std::map<pid_t, Child> children_;
    QTimer poll_;
};

ChildReaper *Reaper()
{
    // QPointer turns null when the application object deletes the reaper, so a later call with a
    // new application creates a fresh one.
    static QPointer<ChildReaper> reaper;
    if (!reaper && QCoreApplication::instance())
        reaper = new ChildReaper(QCoreApplication::instance());
    return reaper;
}

} // namespace

bool IsExecutableFile(const std::string &path)
{
    struct stat st {};
    // stat follows symlinks, so a link to an executable regular file counts; access checks X_OK
    // against the real user and group ids.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FindProgramOnPath(const std::string &name)
{
    // A name holding a slash is a path, not something to search for.
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    std::string path;
    if (const char *env = std::getenv("PATH")) {
        path = env;
    } else {
        // confstr with no buffer returns the size including the terminating null, or 0 when there
        // is no value; the second call fills the buffer and the resize drops the null.
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!path.empty())
            path.resize(::confstr(_CS_PATH, path.data(), path.size()) - 1);
    }
    size_t start = 0;
    // Using <= lets a trailing colon yield a final empty entry. Example: "/bin::/usr/bin" gives
    // /bin, an empty entry that is skipped, then /usr/bin.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string directory = path.substr(start, end - start);
        if (!directory.empty()) {
            // A slash is added only when the directory lacks one, e.g. /usr/bin and ls give
            // /usr/bin/ls.
            std::string candidate = directory + (directory.back() == '/' ? "" : "/") + name;
            if (IsExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

SpawnResult SpawnProgram(const std::string &file, const std::string &workingDir, const std::vector<std::string> &args,
                         ProcessExitHandler onExit)
{
    SpawnResult result;
    // An empty file name is reported as ENOENT without calling posix_spawn.
    if (file.empty()) {
        result.Error = ENOENT;
        return result;
    }
    SpawnActions actions;
    // The change of directory happens in the child before exec, so a relative file path is
    // resolved against workingDir.
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions.Value, workingDir.c_str());
    // Our listening sockets and pipes are no business of the started program.
    posix_spawn_file_actions_addclosefrom_np(&actions.Value, 3);

    const SpawnAttributes attrs;

    std::vector<char *> argv;
    // argv[0] is the file path as given, followed by args and the terminating null pointer
    // posix_spawn requires.
    argv.push_back(const_cast<char *>(file.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the path is taken literally; a search on
    // PATH is the caller's choice (FindProgramOnPath).
    int err = ::posix_spawn(&pid, file.c_str(), &actions.Value, &attrs.Value, argv.data(), environ);
    // posix_spawn returns the error number directly instead of setting errno.
    if (err != 0) {
        result.Error = err;
        return result;
    }
    result.Pid = pid;
    // Without an application object there is no reaper: onExit is dropped and the child is not
    // waited for here.
    if (ChildReaper *reaper = Reaper())
        reaper->Watch(pid, std::move(onExit));
    return result;
}

int RunningChildren()
{
    ChildReaper *reaper = Reaper();
    // Counts the reaper's unreaped entries; 0 when there is no application object and so no
    // reaper.
    return reaper ? reaper->Count() : 0;
}

} // namespace win
