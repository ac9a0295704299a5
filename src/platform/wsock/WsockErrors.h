#pragma once

#include "platform/wsock/Winsock.h"

// Error bookkeeping of the socket layer: the per-thread last error and the
// translation of system error numbers into the library's codes.
namespace wsock::detail {

// Values of Winsock constants whose names the system headers take as macros.
#pragma push_macro("FIONREAD")
#pragma push_macro("FIONBIO")
#undef FIONREAD
#undef FIONBIO
constexpr long kFionRead = wsock::FIONREAD;
constexpr long kFionBio = wsock::FIONBIO;
#pragma pop_macro("FIONBIO")
#pragma pop_macro("FIONREAD")

void SetLastError(int code);
int LastError();

// errno after a failed socket call -> library error code.
int ErrorFromErrno(int error);
// getaddrinfo/getnameinfo result -> look-up error code (11001-11004).
int ErrorFromResolver(int eaiError);

// Records the code and returns the given failure value, so a failing call can
// end with `return Fail(WSAEINVAL)`.
template <class T = int> T Fail(int code, T failure = static_cast<T>(-1))
{
    SetLastError(code);
    return failure;
}
// Records the code mapped from errno.
template <class T = int> T FailErrno(int error, T failure = static_cast<T>(-1))
{
    return Fail<T>(ErrorFromErrno(error), failure);
}

} // namespace wsock::detail
