/*
 * Starts a separate helper process and talks to it over two Unix seqpacket socket pairs. The
 * control channel carries the hello and listen requests, and the sensor channel is handed out as
 * it is. Start spawns the helper with an empty environment and the two channels at fixed
 * descriptor numbers, then waits for its hello, whose flags say whether it can bind and capture.
 * Listen sends a numbered request and waits up to AnswerTimeoutMs for the matching reply, which
 * carries a listening socket. The state field drives Problem and Remedy, and a broken exchange
 * moves it to Ended through MarkEnded.
 */
#include "platform/PrivilegedHelper.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/Capabilities.h"
#include "helper/HelperProtocol.h"
#include "platform/SpawnAttributes.h"
#include "platform/ThisProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamping at zero means a passed deadline makes poll return at once instead of blocking on a
    // negative timeout.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is readable or the deadline passes.
bool WaitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout is recomputed on each pass, so retries after EINTR still end at the same
        // deadline.
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool IsListeningTcpSocket(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_INET)
        return false;
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM)
        return false;
    length = sizeof value;
    // This checks for an IPv4 stream socket in the listening state, so a reply carrying any other
    // kind of descriptor counts as a broken answer.
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1;
}

bool IsInstalledLayout(const std::string &path)
{
    // Only the path text decides. Any path containing a libexec directory counts as installed, and
    // Remedy gives package advice for it.
    return path.find("/libexec/") != std::string::npos;
}

} // namespace

PrivilegedHelper &PrivilegedHelper::Instance()
{
    static PrivilegedHelper helper;
    return helper;
}

PrivilegedHelper::~PrivilegedHelper()
{
    Stop();
}

std::string PrivilegedHelper::DefaultPath()
{
    namespace fs = std::filesystem;
    const std::string self = ThisProcess::ExecutablePath();
    if (self.empty())
        return {};
    const fs::path dir = fs::path(self).parent_path();
    const fs::path installed = (dir / "../libexec/harbinet/harbinet-helper").lexically_normal();
    const fs::path built = (dir / "../helper/harbinet-helper").lexically_normal();
    std::error_code error;
    // A program in a directory named bin always gets the libexec path beside it, even when that
    // file does not exist, and Start then reports Missing.
    if (dir.filename() == "bin" || fs::exists(installed, error))
        return installed.string();
    return built.string();
}

bool PrivilegedHelper::Start(const std::string &path, const std::vector<std::string> &args)
{
    // Starting again first stops any running helper, so this object has at most one child at a
    // time.
    Stop();
    path_ = path;
    endReason_.clear();
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) {
        state_ = TState::Missing;
        return false;
    }
    int control[2], sensor[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
        state_ = TState::Failed;
        endReason_ = std::strerror(errno);
        return false;
    }
    control_.Reset(control[0]);
    const FileDescriptor controlChild(control[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sensor) != 0) {
        state_ = TState::Failed;
        endReason_ = std::strerror(errno);
        control_.Reset();
        return false;
    }
    sensor_.Reset(sensor[0]);
    const FileDescriptor sensorChild(sensor[1]);
    // Out of the way of descriptors 3 and 4, whatever numbers they had.
    const FileDescriptor controlHigh(::fcntl(controlChild.Get(), F_DUPFD_CLOEXEC, 10));
    const FileDescriptor sensorHigh(::fcntl(sensorChild.Get(), F_DUPFD_CLOEXEC, 10));

    SpawnActions actions;
    // dup2 onto the fixed numbers clears close-on-exec on the copies. Only those two channel ends
    // survive the exec into the helper, while the parent's ends and the high duplicates keep the
    // flag.
    posix_spawn_file_actions_adddup2(&actions.Value, controlHigh.Get(), helperwire::ControlFd);
    posix_spawn_file_actions_adddup2(&actions.Value, sensorHigh.Get(), helperwire::SensorFd);
    posix_spawn_file_actions_addclosefrom_np(&actions.Value, helperwire::SensorFd + 1);
    const SpawnAttributes attrs;

    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // The helper gets no environment variables at all.
    char *noEnvironment[] = {nullptr};
    // What this process was given (a unit's ambient set, an old setcap on
    // the program) reaches the helper even when its file carries none; the
    // program drops it all once the helper runs.
    Capabilities::RaiseAmbient(Capabilities::HelperSet);
    const int error = ::posix_spawn(&pid_, path.c_str(), &actions.Value, &attrs.Value, argv.data(), noEnvironment);
    // The ambient set is cleared right after the spawn, whether it worked or not, so it covers
    // only that one call.
    Capabilities::ClearAmbient();
    if (error != 0) {
        pid_ = -1;
        control_.Reset();
        sensor_.Reset();
        // For example, EACCES on a helper file the user may not execute maps to NotAllowed, which
        // Problem and Remedy turn into the group advice.
        state_ = error == EACCES || error == EPERM ? TState::NotAllowed
                 : error == ENOENT                 ? TState::Missing
                                                   : TState::Failed;
        endReason_ = std::strerror(error);
        return false;
    }
    if (!ReadHello()) {
        const std::string why = endReason_;
        // Stop sets the state back to NotStarted, so the reason is saved before it and Failed is
        // set after it.
        Stop();
        state_ = TState::Failed;
        endReason_ = why;
        return false;
    }
    state_ = TState::Running;
    return true;
}

bool PrivilegedHelper::ReadHello()
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    if (!WaitReadable(control_.Get(), deadline)) {
        endReason_ = "it did not answer";
        return false;
    }
    helperwire::THello hello{};
    uint8_t buffer[helperwire::MaxPacket];
    // Any message other than a Hello, or a short one, fails Read. n == 0 means the helper closed
    // its end without sending anything.
    const ssize_t n = helperwire::Receive(control_.Get(), buffer, sizeof buffer, nullptr, false);
    if (n <= 0 ||
        !helperwire::Read(buffer, static_cast<size_t>(n), static_cast<uint16_t>(helperwire::TType::Hello), hello)) {
        endReason_ = n == 0 ? "it ended at once" : "it answered with something else";
        return false;
    }
    canBind_ = (hello.Flags & helperwire::THello::CanBind) != 0;
    canCapture_ = (hello.Flags & helperwire::THello::CanCapture) != 0;
    policy_ = helperwire::GetText(hello.Policy);
    return true;
}

void PrivilegedHelper::Stop()
{
    control_.Reset();
    sensor_.Reset();
    Reap();
    state_ = TState::NotStarted;
}

void PrivilegedHelper::Reap()
{
    if (pid_ <= 0)
        return;
    // The helper ends as soon as its channels close; one that does not is
    // not waited for long.
    for (int i = 0; i < 100; ++i) {
        const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            pid_ = -1;
            return;
        }
        ::usleep(10 * 1000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void PrivilegedHelper::MarkEnded(const std::string &why)
{
    // Only a running helper is marked, so a second report of the same break keeps the first
    // reason.
    if (state_ != TState::Running)
        return;
    if (pid_ > 0)
        ::kill(pid_, SIGTERM);
    Stop();
    state_ = TState::Ended;
    endReason_ = why;
}

int PrivilegedHelper::Listen(uint32_t address, uint16_t port, int &error)
{
    lastRefusal_.clear();
    // Every failure path returns EACCES unless the helper's reply names another error.
    error = EACCES;
    if (!Running()) {
        // A process that never started a helper (a test of the socket layer)
        // has nothing more to say than the kernel's refusal.
        if (state_ != TState::NotStarted)
            lastRefusal_ = Problem();
        return -1;
    }
    helperwire::TListenRequest request{};
    request.Header =
        helperwire::HeaderFor<helperwire::TListenRequest>(static_cast<uint16_t>(helperwire::TType::Listen));
    request.Sequence = ++sequence_;
    std::memcpy(request.Address, &address, sizeof request.Address);
    request.Port = port;
    if (!helperwire::Send(control_.Get(), request)) {
        MarkEnded("its channel closed");
        lastRefusal_ = Problem();
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    while (WaitReadable(control_.Get(), deadline)) {
        uint8_t buffer[helperwire::MaxPacket];
        int fd = -1;
        const ssize_t n = helperwire::Receive(control_.Get(), buffer, sizeof buffer, &fd, false);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // The received descriptor is wrapped before any check, and Release at the success return
        // hands it to the caller.
        FileDescriptor received(fd);
        helperwire::TListenReply reply{};
        if (n <= 0 || !helperwire::Read(buffer, static_cast<size_t>(n),
                                        static_cast<uint16_t>(helperwire::TType::ListenReply), reply))
            break;
        if (reply.Sequence != request.Sequence)
            continue; // the late answer to a request given up on
        if (reply.Error == 0) {
            if (!received.IsOpen() || !IsListeningTcpSocket(received.Get()))
                break;
            return received.Release(); // received close-on-exec (MSG_CMSG_CLOEXEC)
        }
        // Only 1 to 4095 passes as an errno value. For example, 98 stays 98, while -5 or 5000
        // become EACCES; 0 cannot reach this line.
        error = reply.Error > 0 && reply.Error < 4096 ? reply.Error : EACCES;
        lastRefusal_ = helperwire::GetText(reply.Reason);
        return -1;
    }
    // This is reached on a timeout, a closed channel, a malformed packet, or a reply without a
    // listening TCP socket.
    MarkEnded("it did not answer a listen request properly");
    lastRefusal_ = Problem();
    return -1;
}

std::string PrivilegedHelper::Problem() const
{
    switch (state_) {
    case TState::NotStarted:
        return "no privileged helper runs";
    case TState::Missing:
        return "the privileged helper " + path_ + " is missing";
    case TState::NotAllowed:
        return std::string("you may not run the privileged helper ") + path_ + " (members of the group " + Group +
               " may)";
    case TState::Failed:
        return "the privileged helper " + path_ + " did not start (" + endReason_ + ")";
    case TState::Ended:
        return "the privileged helper ended (" + endReason_ + ")";
    case TState::Running:
        // A helper that runs but lacks either capability still reports a problem, so an empty
        // result means both are present.
        if (!canBind_ || !canCapture_)
            return "the privileged helper " + path_ + " lacks its capabilities";
        return {};
    }
    return {};
}

std::string PrivilegedHelper::Remedy() const
{
    if (state_ == TState::Ended)
        return "restart Harbinet";
    if (IsInstalledLayout(path_)) {
        if (state_ == TState::NotAllowed)
            return std::string("join the group: sudo adduser $USER ") + Group + ", then log in again";
        return "reinstall the harbinet package";
    }
    // In a build tree, Missing asks for a build, and every other state points at the grant script
    // with this helper's path.
    if (state_ == TState::Missing)
        return "build the target harbinet-helper";
    return std::string("give this build's helper its capabilities and group once after each build: sudo ") +
           HARBINET_SOURCE_DIR + "/scripts/grant-helper " + path_;
}
