#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/Exception.h"
#include "platform/wsock/Winsock.h"

// Optimised builds of the system headers define these as macros; they stay
// undone after this header (see Winsock.h), so Winsock().ntohs(x) works in
// callers too.
#undef htons
#undef ntohs
#undef ntohl
#undef htonl

// Raised by every socket failure; carries only its message text.
class ESockError : public Exception {
public:
    using Exception::Exception;
};

// The run-time binding of the socket library: loads "WSOCK32.DLL" on first
// need and resolves each function by name on its first call.
class tWinsockAPI {
public:
    tWinsockAPI() = default;
    ~tWinsockAPI();
    tWinsockAPI(const tWinsockAPI &) = delete;
    tWinsockAPI &operator=(const tWinsockAPI &) = delete;

    std::string DLLName() const;
    void SetDLLName(const std::string &name);
    void *LoadFunction(const char *name);

    // One call per used library function, in the library's argument order.
    int WSAStartup(uint16_t versionRequested, wsock::WSADATA *data);
    int WSACleanup();
    int WSAGetLastError();
    int WSAIsBlocking();
    int WSACancelBlockingCall();
    wsock::SOCKET socket(int af, int type, int protocol);
    int bind(wsock::SOCKET s, const wsock::sockaddr *name, int namelen);
    int listen(wsock::SOCKET s, int backlog);
    wsock::SOCKET accept(wsock::SOCKET s, wsock::sockaddr *addr, int *addrlen);
    int connect(wsock::SOCKET s, const wsock::sockaddr *name, int namelen);
    int closesocket(wsock::SOCKET s);
    int send(wsock::SOCKET s, const char *buf, int len, int flags);
    int sendto(wsock::SOCKET s, const char *buf, int len, int flags, const wsock::sockaddr *to, int tolen);
    int recv(wsock::SOCKET s, char *buf, int len, int flags);
    int recvfrom(wsock::SOCKET s, char *buf, int len, int flags, wsock::sockaddr *from, int *fromlen);
    int ioctlsocket(wsock::SOCKET s, long cmd, wsock::u_long *argp);
    int getsockname(wsock::SOCKET s, wsock::sockaddr *name, int *namelen);
    int getpeername(wsock::SOCKET s, wsock::sockaddr *name, int *namelen);
    wsock::u_short htons(wsock::u_short v);
    wsock::u_short ntohs(wsock::u_short v);
    wsock::u_long ntohl(wsock::u_long v);
    wsock::u_long inet_addr(const char *cp);
    char *inet_ntoa(wsock::in_addr in);
    int WSAAsyncSelect(wsock::SOCKET s, win::HWND wnd, win::UINT msg, long event);
    wsock::HANDLE WSAAsyncGetHostByName(win::HWND wnd, win::UINT msg, const char *name, char *buf, int buflen);
    wsock::HANDLE WSAAsyncGetHostByAddr(win::HWND wnd, win::UINT msg, const char *addr, int len, int type, char *buf,
                                        int buflen);
    wsock::HANDLE WSAAsyncGetServByName(win::HWND wnd, win::UINT msg, const char *name, const char *proto, char *buf,
                                        int buflen);
    wsock::HANDLE WSAAsyncGetServByPort(win::HWND wnd, win::UINT msg, int port, const char *proto, char *buf,
                                        int buflen);
    int WSACancelAsyncRequest(wsock::HANDLE request);

    // Notification parameter accessors: event or buffer length, and error code.
    static uint16_t EventOf(win::LPARAM lparam) { return win::LoWord(lparam); }
    static uint16_t ErrorOf(win::LPARAM lparam) { return win::HiWord(lparam); }

    bool IsDottedAddress(const std::string &text);
    bool IsNumber(const std::string &text) const;

    bool Started = false;
    uint16_t MaxSockets = 0;
    uint16_t MaxUdpDatagram = 0;
    uint16_t Version = 0;
    uint16_t HighVersion = 0;
    std::string Description;
    std::string SystemStatus;
    char *VendorInfo = nullptr;

private:
    wsock::HMODULE Library = 0;
    std::string Name;                   // empty = none
    std::array<void *, 46> Functions{}; // one slot per Winsock 1.1 function, header order
};

// Engine-wide state.
struct TSockEngine {
    tWinsockAPI *WinsockAPI = nullptr; // owned; freed by ShutdownWinsock
    uint16_t VersionRequested = 0;
    wsock::WSADATA WSAData{};
    int LastStartupResult = 0;
    int ComponentCount = 0;
    // Every start and every shutdown is counted, so the socket events the
    // components hold back (see TSockCtrl) start afresh with the library.
    unsigned StartCount = 0;
    unsigned ShutdownCount = 0;
    // How long ShutdownWinsock pauses before freeing the binding; tests shorten it.
    int ShutdownPauseMs = 200;
};
TSockEngine &SockEngine();

bool WinsockStarted();
void StartWinsock();
void ShutdownWinsock();
std::string ErrorText(int number);
[[noreturn]] void RaiseSockError(int code, int messageNumber);
