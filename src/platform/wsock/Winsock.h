#pragma once

#include <cstdint>

#include <endian.h>

#include "platform/MessageWindow.h"

// The system's socket headers define some of these names as macros; keep them
// out of the way here so this header works whichever is included first.
#pragma push_macro("AF_INET")
#undef AF_INET
#pragma push_macro("SOCK_STREAM")
#undef SOCK_STREAM
#pragma push_macro("SOCK_DGRAM")
#undef SOCK_DGRAM
#pragma push_macro("INADDR_ANY")
#undef INADDR_ANY
#pragma push_macro("INADDR_NONE")
#undef INADDR_NONE
#pragma push_macro("FIONREAD")
#undef FIONREAD
#pragma push_macro("FIONBIO")
#undef FIONBIO
// Optimised builds of the system's <netinet/in.h> make the byte-order
// functions macros, which would turn wsock::ntohs(x) into a call of a name
// wsock does not have. They go for good, not just inside this header, so a
// file that includes the system header first calls functions in either
// namespace (the system's are real functions too); for a file that includes
// it afterwards, see the byte swaps at the end of namespace wsock.
#undef htons
#undef ntohs
#undef ntohl
#undef htonl

// The socket library the engine binds to at run time: the Winsock 1.1
// operations the program uses, with their Windows names, types and error
// codes, implemented over POSIX sockets. The engine never calls these
// directly; it loads them by name through LoadLibrary/GetProcAddress.
namespace wsock {

using SOCKET = intptr_t;
using u_short = uint16_t;
using u_long = uint32_t;
using HANDLE = intptr_t; // asynchronous request handle, 0 = failed to start
using HMODULE = intptr_t;

constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr u_long INADDR_ANY = 0;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;
constexpr long FIONREAD = 0x4004667F;
constexpr long FIONBIO = static_cast<long>(0x8004667E);
constexpr int MAXGETHOSTSTRUCT = 1024;

// Event bits of WSAAsyncSelect.
constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

// Error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct in_addr {
    u_long s_addr; // network order
};

// The 16-byte address record.
struct sockaddr_in {
    int16_t sin_family;
    u_short sin_port; // network order
    in_addr sin_addr;
    char sin_zero[8];
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

// Host and service entries as the look-ups lay them out in the caller's
// buffer; every pointer points inside that buffer.
struct hostent {
    char *h_name;
    char **h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char **h_addr_list;
};

struct servent {
    char *s_name;
    char **s_aliases;
    int16_t s_port; // network order
    char *s_proto;
};

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char *lpVendorInfo;
};

// Run-time loading: "WSOCK32.DLL" (any letter case) is the only library.
// A handle below 32 means failure, as the original desktop system's loader reports it.
HMODULE LoadLibrary(const char *name);
void FreeLibrary(HMODULE module);
void *GetProcAddress(HMODULE module, const char *name);

// The 29 operations. Failing calls return -1 (0 for the look-up requests) and
// leave the code for WSAGetLastError; before WSAStartup every socket call fails
// with WSANOTINITIALISED. Socket handles are never reused within a run.
int WSAStartup(uint16_t versionRequested, WSADATA *data);
int WSACleanup();
int WSAGetLastError();
int WSAIsBlocking();
int WSACancelBlockingCall();
SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr *name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr *addr, int *addrlen);
int connect(SOCKET s, const sockaddr *name, int namelen);
int closesocket(SOCKET s);
int send(SOCKET s, const char *buf, int len, int flags);
int sendto(SOCKET s, const char *buf, int len, int flags, const sockaddr *to, int tolen);
int recv(SOCKET s, char *buf, int len, int flags);
int recvfrom(SOCKET s, char *buf, int len, int flags, sockaddr *from, int *fromlen);
int ioctlsocket(SOCKET s, long cmd, u_long *argp);
int getsockname(SOCKET s, sockaddr *name, int *namelen);
int getpeername(SOCKET s, sockaddr *name, int *namelen);
u_short htons(u_short v);
u_short ntohs(u_short v);
u_long ntohl(u_long v);
#if defined(__GLIBC__)
// A file that includes <netinet/in.h> after this header gets the optimised
// macros back, and wsock::ntohs(x) then reads wsock::__bswap_16(x) (or the
// identity on big-endian machines): these make that the same conversion.
using ::__bswap_16;
using ::__bswap_32;
using ::__uint16_identity;
using ::__uint32_identity;
#endif
u_long inet_addr(const char *cp);
char *inet_ntoa(in_addr in);
// Makes the socket non-blocking and posts msg to wnd with (s, event + (error << 16)):
// FD_ACCEPT and FD_READ again only after accept / recv (after an accept that failed
// for lack of descriptors: once a socket is closed or after a short pause),
// FD_WRITE after connect or accept and after a send that would block, FD_CLOSE
// once per connection after the waiting data was announced, whether that data is
// ever read or not. Accepted sockets inherit the registration.
int WSAAsyncSelect(SOCKET s, win::HWND wnd, win::UINT msg, long event);
// Look-ups: answered on the GUI thread through the event loop (also from the
// cache), the entry written into buf, then msg posted with
// (request, length + (error << 16)). buf must stay valid until then or until cancelled.
HANDLE WSAAsyncGetHostByName(win::HWND wnd, win::UINT msg, const char *name, char *buf, int buflen);
HANDLE WSAAsyncGetHostByAddr(win::HWND wnd, win::UINT msg, const char *addr, int len, int type, char *buf, int buflen);
HANDLE WSAAsyncGetServByName(win::HWND wnd, win::UINT msg, const char *name, const char *proto, char *buf, int buflen);
HANDLE WSAAsyncGetServByPort(win::HWND wnd, win::UINT msg, int port, const char *proto, char *buf, int buflen);
int WSACancelAsyncRequest(HANDLE request);
// Not of the socket library: asks for an address's reverse name ahead of a
// WSAAsyncGetHostByAddr that is likely to follow, so that its answer is
// cached or on its way by then. Writes and posts nothing; bounded like every
// reverse look-up.
void PrefetchHostByAddr(in_addr address);

// Test-only: delays every look-up answer by the given milliseconds (0 = none).
void SetLookupDelayForTesting(int milliseconds);

// Test-only observations of the layer's inner state.
struct LookupCounters {
    int resolverCalls = 0; // queries handed to the system resolver
    int cacheHits = 0;     // look-ups answered from the cache
};
LookupCounters LookupCountersForTesting();
// Test-only: forgets every cached look-up answer, so the next one asks the resolver.
void ClearLookupCacheForTesting();
int DescriptorForTesting(SOCKET s); // -1 for an unknown handle
int StartupCountForTesting();       // WSAStartup calls not yet balanced by WSACleanup

} // namespace wsock

#pragma pop_macro("FIONBIO")
#pragma pop_macro("FIONREAD")
#pragma pop_macro("INADDR_NONE")
#pragma pop_macro("INADDR_ANY")
#pragma pop_macro("SOCK_DGRAM")
#pragma pop_macro("SOCK_STREAM")
#pragma pop_macro("AF_INET")
