#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/FileDescriptor.h"

// The program's side of the privileged helper (harbinet-helper): the one
// process of ours that holds CAP_NET_BIND_SERVICE and CAP_NET_RAW. The
// program starts it before anything loads a Qt plug-in, handing it whatever
// capabilities the program was given, then holds none itself. The socket
// library asks it for low ports it may not bind; the packet sensor talks to
// it over its own channel. Without a helper everything works but low ports
// and the sensor, and the texts here say why and what to do.
class PrivilegedHelper {
public:
    enum class TState {
        NotStarted,
        Missing,    // no helper program where the program looks for it
        NotAllowed, // the user may not run it (not in its group)
        Failed,     // it did not start or did not say hello
        Running,
        Ended // it ended or broke its protocol while the program ran
    };

    // Longest wait for any answer of the helper.
    static constexpr int AnswerTimeoutMs = 3000;
    // The group whose members may run the installed helper.
    static constexpr const char *Group = "harbinet";

    // The one helper of this process.
    static PrivilegedHelper &Instance();
    // Where the program's helper is: beside an installed program
    // (../libexec/harbinet/harbinet-helper) or in its build tree
    // (../helper/harbinet-helper). Never taken from the environment.
    static std::string DefaultPath();

    PrivilegedHelper(const PrivilegedHelper &) = delete;
    PrivilegedHelper &operator=(const PrivilegedHelper &) = delete;

    // Starts the helper at path (args for test helpers only) with the
    // capabilities this process holds passed on, and waits for its hello.
    bool Start(const std::string &path, const std::vector<std::string> &args = {});
    // Closes both channels (the helper ends with them), reaps it, and is as
    // if never started.
    void Stop();
    TState State() const { return state_; }
    bool Running() const { return state_ == TState::Running; }
    bool CanBind() const { return Running() && canBind_; }
    bool CanCapture() const { return Running() && canCapture_; }
    const std::string &Path() const { return path_; }
    pid_t Pid() const { return pid_; }

    // Asks the helper for a TCP socket listening on address:port (IPv4,
    // network order). Returns the descriptor (close-on-exec), or -1 with
    // error set to an errno value and LastRefusal() saying why.
    int Listen(uint32_t address, uint16_t port, int &error);
    const std::string &LastRefusal() const { return lastRefusal_; }

    // The sensor's channel, -1 without a running helper.
    int SensorSocket() const { return Running() ? sensor_.Get() : -1; }
    // The helper broke off (its channel closed or sent garbage): forget it.
    void MarkEnded(const std::string &why);

    // Why low ports and the sensor are not available, and the one remedy,
    // in words for the user; empty while the helper runs with both powers.
    std::string Problem() const;
    std::string Remedy() const;

private:
    PrivilegedHelper() = default;
    ~PrivilegedHelper();
    bool ReadHello();
    void Reap();

    TState state_ = TState::NotStarted;
    std::string path_;
    std::string endReason_;
    std::string policy_;
    std::string lastRefusal_;
    bool canBind_ = false;
    bool canCapture_ = false;
    FileDescriptor control_;
    FileDescriptor sensor_;
    pid_t pid_ = -1;
    uint32_t sequence_ = 0;
};
