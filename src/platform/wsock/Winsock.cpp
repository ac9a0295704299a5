/*
 * Implements the Winsock 1.1 calls over POSIX sockets. Most calls first check that WSAStartup
 * calls outnumber WSACleanup calls, find the handle in the shared socket table, turn the caller's
 * 16-byte address record into the system's, make the system call, and turn errno into a library
 * code kept for WSAGetLastError. One Library instance, never destroyed, holds the start-up count,
 * the socket table, the select engine that serves WSAAsyncSelect, and the resolver for
 * asynchronous look-ups. Calls that use up or renew readiness (listen, accept, connect, a send
 * that would block, recv, closesocket) report to the select engine so it can arm its notifications
 * again. A stream bind refused for lack of privilege falls back to the privileged helper.
 */
#include "platform/wsock/Winsock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>

#include "core/StrUtils.h"
#include "platform/PrivilegedHelper.h"
#include "platform/wsock/WsockErrors.h"
#include "platform/wsock/WsockResolver.h"
#include "platform/wsock/WsockSelectEngine.h"
#include "platform/wsock/WsockSocketTable.h"

namespace wsock {
namespace {

using detail::Fail;
using detail::FailErrno;
using detail::WsockSocket;

// WSAStartup reads the low byte as the major version and the high byte as the minor, so this value
// is version 1.1.
constexpr uint16_t kVersion = 0x0101;
constexpr uint16_t kMaxUdpDatagram = 65467;
// Size of the caller's address record; an address buffer shorter than this fails with WSAEFAULT.
constexpr int kAddressSize = static_cast<int>(sizeof(wsock::sockaddr_in));
// The lower bound that listen applies to every backlog.
constexpr int kMinListenBacklog = 4096;

// The layer's state. Never destroyed: sockets and look-up threads may still
// refer to it while the process exits.
struct Library {
    // WSAStartup calls not yet balanced by WSACleanup; zero means every socket call fails with
    // WSANOTINITIALISED.
    int startups = 0;
    detail::WsockSocketTable sockets;
    // Built with a reference to sockets, so sockets must stay declared before select to be
    // constructed first.
    detail::WsockSelectEngine select{sockets};
    detail::WsockResolver resolver;
    // Goes null when the watched application is destroyed, so a later application object compares
    // unequal and is watched in turn.
    QPointer<QCoreApplication> watchedApp;
};

Library &lib()
{
    // Allocated once and never deleted, so no static destructor runs at exit.
    static auto *library = new Library;
    return *library;
}

bool Started()
{
    // Any positive count counts as started; otherwise the last error becomes WSANOTINITIALISED.
    if (lib().startups > 0)
        return true;
    detail::SetLastError(WSANOTINITIALISED);
    return false;
}

// Returns null both before start-up and for an unknown handle, each time with the matching last
// error already set.
WsockSocket *Find(SOCKET s)
{
    if (!Started())
        return nullptr;
    WsockSocket *socket = lib().sockets.Find(s);
    if (!socket)
        detail::SetLastError(WSAENOTSOCK);
    return socket;
}

// Notifiers belong to the application object's event loop; drop them with it.
void WatchApplication()
{
    auto *app = QCoreApplication::instance();
    // Connects at most once per application instance, however many times WSAStartup runs.
    if (!app || lib().watchedApp == app)
        return;
    lib().watchedApp = app;
    QObject::connect(app, &QObject::destroyed, [] {
        lib().sockets.ReleaseNotifiers();
        lib().select.ReleaseNotifiers();
        lib().resolver.DetachFromApplication();
    });
}

// The caller's 16-byte address record -> the system's; 0 or an error code.
int ToSystem(const wsock::sockaddr *name, int namelen, ::sockaddr_in &out)
{
    // The length is checked before anything is copied; a null record or one shorter than 16 bytes
    // is WSAEFAULT.
    if (!name || namelen < kAddressSize)
        return WSAEFAULT;
    // The family is tested on the caller's record, after the copy, because the two layouts name
    // that field differently.
    std::memcpy(&out, name, sizeof out);
    if (name->sa_family != AF_INET) // the same number in both interfaces
        return WSAEAFNOSUPPORT;
    // Family and padding are written in the system's own form, so the caller's sin_zero bytes
    // never reach the kernel.
    out.sin_family = AF_INET;
    std::memset(out.sin_zero, 0, sizeof out.sin_zero);
    return 0;
}

void FromSystem(const ::sockaddr_in &in, wsock::sockaddr *name, int *namelen)
{
    // A fresh record is built, so only family, port and address reach the caller and the padding
    // is zero.
    wsock::sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    // Writes exactly 16 bytes; every caller has checked beforehand that the buffer is at least
    // that large.
    std::memcpy(name, &out, sizeof out);
    *namelen = kAddressSize;
}

bool AddressBufferOk(const wsock::sockaddr *name, const int *namelen)
{
    // Both pointers must be set and the stated length must be at least 16.
    return name && namelen && *namelen >= kAddressSize;
}

bool SetNonBlocking(int fd, bool on)
{
    // Reads the current flags so that only O_NONBLOCK changes.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

uint16_t MaxSockets()
{
    rlimit limit{};
    // An unreadable or unlimited limit reports the cap; for example, a limit of 1024 gives 1024
    // and a limit of 1048576 gives 32767.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 32767;
    return static_cast<uint16_t>(std::min<rlim_t>(limit.rlim_cur, 32767));
}

void CopyText(char *to, size_t size, const char *text)
{
    // Passes text through "%s" so it is never read as a format; the copy is cut to size - 1 bytes
    // and always terminated.
    std::snprintf(to, size, "%s", text);
}

} // namespace

// ---- start-up ----

int WSAStartup(uint16_t versionRequested, WSADATA *data)
{
    // Start-up errors come back as the return value, not through the last error.
    if (!data)
        return WSAEFAULT;
    // For example, 0x0101 (1.1) and 0x0202 (2.2) are accepted, though both are answered with 1.1,
    // while 0x0001 (1.0) is rejected.
    const int major = versionRequested & 0xFF;
    const int minor = versionRequested >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    *data = WSADATA{};
    data->wVersion = kVersion;
    data->wHighVersion = kVersion;
    CopyText(data->szDescription, sizeof data->szDescription, "Harbinet Sockets 1.1 over POSIX sockets");
    CopyText(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxSockets = MaxSockets();
    data->iMaxUdpDg = kMaxUdpDatagram;
    data->lpVendorInfo = nullptr;
    // Counted only after every check has passed, so a rejected call needs no WSACleanup.
    ++lib().startups;
    WatchApplication();
    return 0;
}

int WSACleanup()
{
    if (!Started())
        return SOCKET_ERROR;
    // Started has just ensured the count is positive, so it never goes below zero, and only the
    // call that brings it to zero closes the sockets.
    if (--lib().startups == 0) {
        // The last clean-up closes every socket and forgets every look-up.
        lib().sockets.CloseAll();
        lib().resolver.Reset();
    }
    return 0;
}

int WSAGetLastError()
{
    return detail::LastError();
}

int WSAIsBlocking()
{
    // No call ever blocks in the library's name, so nothing is ever blocking.
    return 0;
}

int WSACancelBlockingCall()
{
    if (!Started())
        return SOCKET_ERROR;
    // After start-up this call always fails.
    return Fail(WSAEINVAL); // no call ever blocks in the library's name
}

// A low port this program may not bind: the privileged helper listens on it
// and hands the socket over, which takes the place of the socket's own
// descriptor, so the handle and everything above it stay as they are.
int BindThroughHelper(WsockSocket &e, const ::sockaddr_in &sa)
{
    // The code reported if the helper fails without writing another one into error.
    int error = EACCES;
    // The helper takes the port in host order and the address still in network order.
    const int fd = PrivilegedHelper::Instance().Listen(sa.sin_addr.s_addr, ntohs(sa.sin_port), error);
    if (fd < 0)
        return FailErrno(error);
    const int flags = ::fcntl(fd, F_GETFL);
    // The handed-over descriptor gets the socket's blocking mode, then dup3 puts it at e.fd's
    // number, so the handle and the table entry keep the same descriptor.
    const bool replaced = flags >= 0 &&
                          ::fcntl(fd, F_SETFL, e.nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0 &&
                          ::dup3(fd, e.fd, O_CLOEXEC) == e.fd;
    // errno is saved before close can change it; the helper's copy is closed whether or not the
    // replacement worked.
    const int dupError = errno;
    ::close(fd);
    if (!replaced)
        return FailErrno(dupError);
    return 0;
}

// ---- sockets ----

SOCKET socket(int af, int type, int protocol)
{
    if (!Started())
        return INVALID_SOCKET;
    // Only AF_INET is accepted, and only stream or datagram sockets; the protocol goes to the
    // system unchecked.
    if (af != AF_INET)
        return Fail<SOCKET>(WSAEAFNOSUPPORT, INVALID_SOCKET);
    if (type != SOCK_STREAM && type != SOCK_DGRAM)
        return Fail<SOCKET>(WSAESOCKTNOSUPPORT, INVALID_SOCKET);
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return FailErrno<SOCKET>(errno, INVALID_SOCKET);
    if (type == SOCK_STREAM) {
        // A port closed a moment ago can listen again at once; two live
        // listeners on one port still clash.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // The table assigns the handle that the caller sees instead of the descriptor.
    return lib().sockets.Add(fd, type).handle;
}

int bind(SOCKET s, const wsock::sockaddr *name, int namelen)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    ::sockaddr_in sa{};
    // Any nonzero result from ToSystem becomes the last error unchanged.
    if (const int error = ToSystem(name, namelen, sa))
        return Fail(error);
    if (::bind(e->fd, reinterpret_cast<const ::sockaddr *>(&sa), sizeof sa) != 0) {
        const int error = errno;
        // Only stream sockets try the helper; a datagram socket refused a port fails with
        // WSAEACCES, the code both EACCES and EPERM map to.
        if ((error == EACCES || error == EPERM) && e->type == SOCK_STREAM)
            return BindThroughHelper(*e, sa);
        return FailErrno(error);
    }
    return 0;
}

int listen(SOCKET s, int backlog)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    // A datagram socket cannot listen and fails with WSAEOPNOTSUPP.
    if (e->type != SOCK_STREAM)
        return Fail(WSAEOPNOTSUPP);
    // The caller's queue length is a minimum: on Linux a full queue
    // drops a connection silently and its client retries only a second
    // later (or gives up), so the kernel queue is never shorter than
    // kMinListenBacklog (the kernel caps it at net.core.somaxconn).
    if (::listen(e->fd, std::max(backlog, kMinListenBacklog)) != 0)
        return FailErrno(errno);
    // The select engine learns about the listener only after the kernel has accepted the listen.
    lib().select.ListenStarted(*e);
    return 0;
}

SOCKET accept(SOCKET s, wsock::sockaddr *addr, int *addrlen)
{
    WsockSocket *listener = Find(s);
    if (!listener)
        return INVALID_SOCKET;
    // A null addr is allowed with any addrlen; a given addr needs a length of at least 16.
    if (addr && (!addrlen || *addrlen < kAddressSize))
        return Fail<SOCKET>(WSAEFAULT, INVALID_SOCKET);
    // A socket whose listening flag is not set fails with WSAEINVAL.
    if (!listener->listening)
        return Fail<SOCKET>(WSAEINVAL, INVALID_SOCKET);
    ::sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The new socket starts in the listener's blocking mode.
    const int flags = SOCK_CLOEXEC | (listener->nonBlocking ? SOCK_NONBLOCK : 0);
    const int fd = ::accept4(listener->fd, reinterpret_cast<::sockaddr *>(&peer), &length, flags);
    // errno is saved before the select engine is called; on success it is stale, but then fd is
    // not negative and the else branch runs.
    const int error = errno;
    if (fd < 0 && (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM))
        lib().select.AcceptStarved(*listener); // re-enabled when a descriptor may be free again
    else
        lib().select.AcceptCalled(*listener); // re-enabled whatever else the outcome
    if (fd < 0)
        return FailErrno<SOCKET>(error, INVALID_SOCKET);
    WsockSocket &accepted = lib().sockets.Add(fd, SOCK_STREAM);
    // Marked connected, so a later EPIPE from send is reported as a reset rather than as never
    // connected.
    accepted.connected = true;
    accepted.nonBlocking = listener->nonBlocking;
    // Kept, because after a reset the kernel no longer tells who it was.
    accepted.hasPeer = true;
    accepted.peerAddr = peer.sin_addr.s_addr;
    accepted.peerPort = peer.sin_port;
    // The peer address is written back only when the caller supplied a buffer.
    if (addr)
        FromSystem(peer, addr, addrlen);
    // The registration is passed on only after the peer data has been stored.
    lib().select.Inherit(accepted, *listener);
    return accepted.handle;
}

int connect(SOCKET s, const wsock::sockaddr *name, int namelen)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    ::sockaddr_in sa{};
    if (const int error = ToSystem(name, namelen, sa))
        return Fail(error);
    if (::connect(e->fd, reinterpret_cast<const ::sockaddr *>(&sa), sizeof sa) == 0) {
        // A non-blocking stream connect that succeeds at once still goes through the engine and
        // leaves connected unset here, so it is handled like a pending one.
        if (e->nonBlocking && e->type == SOCK_STREAM)
            lib().select.ConnectStarted(*e); // FD_CONNECT still follows
        else
            e->connected = true;
        return 0;
    }
    const int error = errno;
    // EINPROGRESS maps to WSAEWOULDBLOCK, so the caller sees a would-block failure while the
    // engine waits for the outcome.
    if (error == EINPROGRESS)
        lib().select.ConnectStarted(*e);
    return FailErrno(error);
}

int closesocket(SOCKET s)
{
    if (!Started())
        return SOCKET_ERROR;
    // Close reports false for a handle the table does not hold.
    if (!lib().sockets.Close(s))
        return Fail(WSAENOTSOCK);
    // A listener held back for lack of descriptors may accept again once one is freed.
    lib().select.DescriptorFreed();
    return 0;
}

int send(SOCKET s, const char *buf, int len, int flags)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    // A null buffer is allowed only with a zero length; a negative length is WSAEFAULT.
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    // Of the caller's flags only MSG_OOB is passed; MSG_NOSIGNAL turns a closed peer into EPIPE
    // instead of a signal that would end the process.
    const ssize_t n = ::send(e->fd, buf, static_cast<size_t>(len), (flags & MSG_OOB) | MSG_NOSIGNAL);
    if (n < 0) {
        const int error = errno;
        // The engine is told, so a later FD_WRITE can announce room again.
        if (error == EAGAIN || error == EWOULDBLOCK)
            lib().select.SendWouldBlock(*e);
        if (error == EPIPE && !e->connected && !e->connecting)
            return Fail(WSAENOTCONN); // never connected, rather than connection lost
        return FailErrno(error);
    }
    return static_cast<int>(n);
}

int sendto(SOCKET s, const char *buf, int len, int flags, const wsock::sockaddr *to, int tolen)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    ::sockaddr_in sa{};
    // The destination is used only by datagram sockets; for a stream socket it and tolen are
    // ignored, which makes the call act like send.
    const bool addressed = to != nullptr && e->type == SOCK_DGRAM;
    if (addressed)
        if (const int error = ToSystem(to, tolen, sa))
            return Fail(error);
    const ssize_t n =
        ::sendto(e->fd, buf, static_cast<size_t>(len), (flags & MSG_OOB) | MSG_NOSIGNAL,
                 addressed ? reinterpret_cast<const ::sockaddr *>(&sa) : nullptr, addressed ? sizeof sa : 0);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            lib().select.SendWouldBlock(*e);
        return FailErrno(error);
    }
    return static_cast<int>(n);
}

int recv(SOCKET s, char *buf, int len, int flags)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    // A stored error is reported once and cleared before any data is read; ReceiveCalled still
    // runs so read notifications arm again.
    if (e->pendingError) {
        const int error = std::exchange(e->pendingError, 0);
        lib().select.ReceiveCalled(*e);
        return Fail(error);
    }
    // Only MSG_OOB and MSG_PEEK of the caller's flags reach the system.
    const ssize_t n = ::recv(e->fd, buf, static_cast<size_t>(len), flags & (MSG_OOB | MSG_PEEK));
    const int error = errno;
    // The engine is told on success and failure alike, after errno has been saved.
    lib().select.ReceiveCalled(*e);
    if (n < 0)
        return FailErrno(error);
    return static_cast<int>(n);
}

int recvfrom(SOCKET s, char *buf, int len, int flags, wsock::sockaddr *from, int *fromlen)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0) || (from && (!fromlen || *fromlen < kAddressSize)))
        return Fail(WSAEFAULT);
    if (e->pendingError) {
        const int error = std::exchange(e->pendingError, 0);
        lib().select.ReceiveCalled(*e);
        return Fail(error);
    }
    ::sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t n = ::recvfrom(e->fd, buf, static_cast<size_t>(len), flags & (MSG_OOB | MSG_PEEK),
                                 reinterpret_cast<::sockaddr *>(&sa), &length);
    const int error = errno;
    lib().select.ReceiveCalled(*e);
    if (n < 0)
        return FailErrno(error);
    // from and fromlen are written only if the system returned a full IPv4 address; otherwise both
    // stay as they were.
    if (from && length >= sizeof sa && sa.sin_family == AF_INET)
        FromSystem(sa, from, fromlen);
    return static_cast<int>(n);
}

int ioctlsocket(SOCKET s, long cmd, u_long *argp)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    if (!argp)
        return Fail(WSAEFAULT);
    // FIONREAD reports the number of bytes waiting to be read.
    if (cmd == detail::kFionRead) {
        int waiting = 0;
        if (::ioctl(e->fd, FIONREAD, &waiting) != 0)
            return FailErrno(errno);
        *argp = static_cast<u_long>(waiting);
        return 0;
    }
    if (cmd == detail::kFionBio) {
        if (*argp == 0 && e->wnd)
            return Fail(WSAEINVAL); // a registered socket stays non-blocking
        if (!SetNonBlocking(e->fd, *argp != 0))
            return FailErrno(errno);
        // The flag changes only after fcntl has succeeded, so it always matches the descriptor.
        e->nonBlocking = *argp != 0;
        return 0;
    }
    // Any other command fails with WSAEINVAL.
    return Fail(WSAEINVAL);
}

int getsockname(SOCKET s, wsock::sockaddr *name, int *namelen)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    if (!AddressBufferOk(name, namelen))
        return Fail(WSAEFAULT);
    ::sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(e->fd, reinterpret_cast<::sockaddr *>(&sa), &length) != 0)
        return FailErrno(errno);
    FromSystem(sa, name, namelen);
    return 0;
}

int getpeername(SOCKET s, wsock::sockaddr *name, int *namelen)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    if (!AddressBufferOk(name, namelen))
        return Fail(WSAEFAULT);
    ::sockaddr_in sa{};
    // Only accept sets hasPeer; every other socket asks the kernel.
    if (e->hasPeer) {
        // What accept returned stays true even after the peer reset.
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = e->peerAddr;
        sa.sin_port = e->peerPort;
    } else {
        socklen_t length = sizeof sa;
        if (::getpeername(e->fd, reinterpret_cast<::sockaddr *>(&sa), &length) != 0)
            return FailErrno(errno);
    }
    FromSystem(sa, name, namelen);
    return 0;
}

// ---- conversions ----

u_short(htons)(u_short v)
{
    // Always swaps, for example 0x1234 becomes 0x3412; the cast drops the bits shifted above 16,
    // and the parenthesised name keeps a function-like macro from expanding here.
    return static_cast<u_short>((v >> 8) | (v << 8));
}

u_short(ntohs)(u_short v)
{
    // A byte swap undoes itself, so both directions are the same conversion.
    return (htons)(v);
}

u_long(ntohl)(u_long v)
{
    return __builtin_bswap32(v);
}

u_long inet_addr(const char *cp)
{
    if (!cp)
        return INADDR_NONE;
    ::in_addr out{};
    if (::inet_aton(cp, &out) == 0)
        return INADDR_NONE;
    return out.s_addr;
}

char *inet_ntoa(in_addr in)
{
    // 16 bytes fit the longest address text plus its terminator; each call on the same thread
    // overwrites the previous result.
    thread_local char text[16];
    // The bytes are read in memory order, which is network order, so the first octet is printed
    // first.
    const auto *b = reinterpret_cast<const unsigned char *>(&in.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// ---- notifications ----

int WSAAsyncSelect(SOCKET s, win::HWND wnd, win::UINT msg, long event)
{
    WsockSocket *e = Find(s);
    if (!e)
        return SOCKET_ERROR;
    // An event mask of 0 skips the window check.
    if (event != 0 && !win::IsWindow(wnd))
        return Fail(WSAEINVAL);
    // The socket is made non-blocking even when the event mask is 0, and ioctlsocket refuses to
    // switch it back while it is registered.
    if (!e->nonBlocking) {
        if (!SetNonBlocking(e->fd, true))
            return FailErrno(errno);
        e->nonBlocking = true;
    }
    lib().select.Register(*e, wnd, msg, event);
    return 0;
}

// ---- look-ups ----

namespace {

HANDLE StartLookup(detail::LookupQuery query, win::HWND wnd, win::UINT msg, char *buf, int buflen)
{
    // Returns 0 with WSANOTINITIALISED before start-up; a buffer length of zero passes these
    // checks.
    if (!Started())
        return 0;
    if (!buf || buflen < 0)
        return Fail<HANDLE>(WSAEFAULT, 0);
    if (reinterpret_cast<uintptr_t>(buf) % alignof(char *) != 0)
        return Fail<HANDLE>(WSAEFAULT, 0); // the entry's pointers could not be stored there
    return lib().resolver.Start(std::move(query), wnd, msg, buf, buflen);
}

std::string ProtocolName(const char *proto)
{
    // The protocol is lower-cased so that equal queries give the same key; a null protocol becomes
    // empty, meaning any protocol.
    return proto ? str::LowerCase(proto) : std::string();
}

} // namespace

HANDLE WSAAsyncGetHostByName(win::HWND wnd, win::UINT msg, const char *name, char *buf, int buflen)
{
    // Before start-up the call returns 0 with WSANOTINITIALISED, which Started has already set.
    if (!name)
        return Started() ? Fail<HANDLE>(WSAEFAULT, 0) : 0;
    detail::LookupQuery q;
    q.kind = detail::LookupQuery::Kind::HostByName;
    q.name = name;
    return StartLookup(std::move(q), wnd, msg, buf, buflen);
}

HANDLE WSAAsyncGetHostByAddr(win::HWND wnd, win::UINT msg, const char *addr, int len, int type, char *buf, int buflen)
{
    if (!Started())
        return 0;
    // The address must be exactly 4 bytes; it is copied in the network order given.
    if (!addr || len != 4)
        return Fail<HANDLE>(WSAEFAULT, 0);
    if (type != AF_INET)
        return Fail<HANDLE>(WSAEAFNOSUPPORT, 0);
    detail::LookupQuery q;
    q.kind = detail::LookupQuery::Kind::HostByAddr;
    std::memcpy(&q.addr, addr, 4);
    return StartLookup(std::move(q), wnd, msg, buf, buflen);
}

void PrefetchHostByAddr(in_addr address)
{
    if (!Started())
        return;
    detail::LookupQuery q;
    q.kind = detail::LookupQuery::Kind::HostByAddr;
    std::memcpy(&q.addr, &address, 4);
    // Gives the resolver no window, message or buffer.
    lib().resolver.Prefetch(std::move(q));
}

HANDLE WSAAsyncGetServByName(win::HWND wnd, win::UINT msg, const char *name, const char *proto, char *buf, int buflen)
{
    if (!name)
        return Started() ? Fail<HANDLE>(WSAEFAULT, 0) : 0;
    detail::LookupQuery q;
    q.kind = detail::LookupQuery::Kind::ServByName;
    q.name = name;
    q.proto = ProtocolName(proto);
    return StartLookup(std::move(q), wnd, msg, buf, buflen);
}

HANDLE WSAAsyncGetServByPort(win::HWND wnd, win::UINT msg, int port, const char *proto, char *buf, int buflen)
{
    // The start-up check happens in StartLookup; the port keeps the network order getservbyport_r
    // expects, and any bits above 16 are dropped.
    detail::LookupQuery q;
    q.kind = detail::LookupQuery::Kind::ServByPort;
    q.port = static_cast<uint16_t>(port);
    q.proto = ProtocolName(proto);
    return StartLookup(std::move(q), wnd, msg, buf, buflen);
}

int WSACancelAsyncRequest(HANDLE request)
{
    if (!Started())
        return SOCKET_ERROR;
    // The resolver's result is returned as it is.
    return lib().resolver.Cancel(request);
}

// ---- test hooks ----

void SetLookupDelayForTesting(int milliseconds)
{
    // Test hooks work before start-up too, since they go to the library directly.
    lib().resolver.SetDelay(milliseconds);
}

LookupCounters LookupCountersForTesting()
{
    return lib().resolver.Counters();
}

void ClearLookupCacheForTesting()
{
    lib().resolver.ClearCache();
}

int DescriptorForTesting(SOCKET s)
{
    // Reads the table directly, so it never checks start-up and never sets the last error.
    const WsockSocket *e = lib().sockets.Find(s);
    return e ? e->fd : -1;
}

int StartupCountForTesting()
{
    return lib().startups;
}

} // namespace wsock
