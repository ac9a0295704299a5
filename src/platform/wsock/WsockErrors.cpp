#include "platform/wsock/WsockErrors.h"

#include <cerrno>
#include <utility>

#include <netdb.h>

namespace wsock::detail {
namespace {

thread_local int lastError = 0;

// errno -> code; anything not listed is reported as an invalid argument.
constexpr std::pair<int, int> kErrnoCodes[] = {
    {EAGAIN, WSAEWOULDBLOCK}, // first: the common failure of non-blocking calls
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    // A non-blocking connect under way is "would block" for the library's callers.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    // Running out of sockets or memory is what the program calls "no buffer space".
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EMFILE, WSAENOBUFS},
    {ENFILE, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

} // namespace

void SetLastError(int code)
{
    lastError = code;
}

int LastError()
{
    return lastError;
}

int ErrorFromErrno(int error)
{
    for (const auto &[from, to] : kErrnoCodes)
        if (from == error)
            return to;
    return WSAEINVAL;
}

int ErrorFromResolver(int eaiError)
{
    switch (eaiError) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: // the name exists but has no IPv4 address
        return WSANO_DATA;
#endif
    default:
        return WSANO_RECOVERY;
    }
}

} // namespace wsock::detail
