/*
 * Keeps one running instance per settings folder and one packet sensor per network namespace by
 * flocking files in a private runtime folder, and lets a later start reach the first over a local
 * stream socket. Acquire takes the instance lock; Listen then binds a socket named from the same
 * key; Answer handles each connection as a one-line show request and a shown reply. AskToShow is
 * the client side, for when Acquire returned false. Listen binds only while the instance lock is
 * held, which is why it may first remove a leftover socket.
 */
#include "platform/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "platform/ApplicationCore.h"

namespace {

// Request and reply lines; the sizes below use sizeof minus 1 to leave out the terminating null.
constexpr char kShow[] = "show\n";
constexpr char kShown[] = "shown\n";

// A stable name for a settings folder (the same in every build).
std::string KeyOf(const std::string &text)
{
    // Each byte is xored into a 64-bit value that is then multiplied, wrapping modulo 2^64;
    // printed as 16 hex digits, the key has the same length for any folder path.
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    char name[24];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// A folder of ours alone: made 0700 when missing, refused when it is a link,
// someone else's, or open to others.
bool PrivateFolder(const std::string &path, std::string &error)
{
    // EEXIST is accepted here; the lstat check below decides whether the existing entry is usable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symlink fails S_ISDIR; any group or other permission bit
    // rejects the folder too.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        error = path + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool LockFile(const std::string &path, FileDescriptor &fd)
{
    fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    // LOCK_NB makes a held lock fail at once. fd stays open when only flock fails, which lets
    // Acquire tell a held lock from a failed open.
    return fd.IsOpen() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
}

bool SocketAddress(const std::string &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating null; address was zeroed, so that null is already
    // there.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

} // namespace

std::string SingleInstance::RuntimeFolder(std::string &error)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // XDG_RUNTIME_DIR is used only when it is absolute, a directory, owned by this user and closed
    // to others; this stat follows links.
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
        const std::string folder = std::string(runtime) + "/harbinet";
        if (PrivateFolder(folder, error))
            return folder;
        // A usable runtime dir whose subfolder fails does not fall back to /tmp; the empty result
        // carries the error.
        return {};
    }
    const std::string folder = "/tmp/harbinet-" + std::to_string(::geteuid());
    return PrivateFolder(folder, error) ? folder : std::string();
}

SingleInstance::SingleInstance(const std::string &configFolder) : key_(KeyOf(configFolder)) {}

SingleInstance::~SingleInstance()
{
    notifier_.reset();
    if (server_.IsOpen())
        ::unlink((folder_ + "/" + key_ + ".socket").c_str());
}

bool SingleInstance::Acquire()
{
    folder_ = RuntimeFolder(problem_);
    // Without a runtime folder the start goes ahead without a lock; Problem() gives the reason.
    if (folder_.empty())
        return true;
    if (LockFile(folder_ + "/" + key_ + ".lock", lock_))
        return true;
    // A lock file that cannot be opened also lets the start go ahead; one that is open but
    // unlocked means another instance holds it.
    if (!lock_.IsOpen()) {
        problem_ = folder_ + "/" + key_ + ".lock: " + std::strerror(errno);
        return true;
    }
    // lock_ is left closed, so a later Listen does nothing.
    lock_.Reset();
    return false;
}

bool SingleInstance::AcquireSensor()
{
    if (folder_.empty())
        return true;
    // Per network namespace: detectors in different ones see different packets.
    char ns[64] = {};
    // readlink does not add a null; the buffer is zeroed, one byte is held back, and n gives the
    // length. The link text identifies the namespace, so its hash names the lock.
    const ssize_t n = ::readlink("/proc/self/ns/net", ns, sizeof ns - 1);
    // When readlink fails, every such instance shares the default name.
    const std::string name = n > 0 ? KeyOf(std::string(ns, static_cast<size_t>(n))) : std::string("default");
    // False when another instance holds this lock or its file cannot be opened.
    return LockFile(folder_ + "/sensor-" + name + ".lock", sensorLock_);
}

bool SingleInstance::AskToShow()
{
    sockaddr_un address{};
    if (folder_.empty() || !SocketAddress(folder_ + "/" + key_ + ".socket", address))
        return false;
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send counts as failure.
    if (!fd.IsOpen() || ::connect(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::send(fd.Get(), kShow, sizeof kShow - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kShow - 1))
        return false;
    pollfd p{fd.Get(), POLLIN, 0};
    char answer[sizeof kShown] = {};
    // A single recv must return exactly the reply; answer is one byte longer than the longest read
    // so it stays null-terminated.
    return ::poll(&p, 1, AnswerTimeoutMs) > 0 && ::recv(fd.Get(), answer, sizeof answer - 1, 0) > 0 &&
           std::strcmp(answer, kShown) == 0;
}

void SingleInstance::Listen(std::function<void()> onShow)
{
    onShow_ = std::move(onShow);
    sockaddr_un address{};
    const std::string path = folder_ + "/" + key_ + ".socket";
    // onShow_ is kept even when nothing gets bound.
    if (folder_.empty() || !lock_.IsOpen() || !SocketAddress(path, address))
        return;
    // The lock is ours: a socket left by a start that crashed is stale.
    ::unlink(path.c_str());
    server_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!server_.IsOpen() || ::bind(server_.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(server_.Get(), 4) != 0) {
        problem_ = path + ": " + std::strerror(errno);
        // On failure the descriptor is closed, so the destructor leaves the socket path alone.
        server_.Reset();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(server_.Get(), QSocketNotifier::Read);
    // The notifier is the context object, so the connection goes away with the notifier.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Answer(); });
}

void SingleInstance::Answer()
{
    // One connection per notification, and no wait on it: a request that is
    // not there at once is not answered.
    const FileDescriptor peer(::accept4(server_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer.IsOpen())
        return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // Only a peer running as the same effective user is answered; any other is closed without a
    // reply.
    if (::getsockopt(peer.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::geteuid())
        return;
    pollfd p{peer.Get(), POLLIN, 0};
    char request[sizeof kShow] = {};
    // Allows 100 ms for the request; anything but exactly the show line is dropped.
    if (::poll(&p, 1, 100) <= 0 || ::recv(peer.Get(), request, sizeof request - 1, 0) <= 0 ||
        std::strcmp(request, kShow) != 0)
        return;
    if (onShow_)
        ApplicationCore::Guard(notifier_.get(), [this] { onShow_(); });
    ::send(peer.Get(), kShown, sizeof kShown - 1, MSG_NOSIGNAL);
}
