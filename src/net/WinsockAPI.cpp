/*
 * Binds the socket library at run time and keeps the process-wide engine state around it.
 * tWinsockAPI loads the library when the first function is needed and caches each resolved
 * function pointer in a slot table, so later calls go straight through. StartWinsock and
 * ShutdownWinsock pair WSAStartup with WSACleanup on the single engine that Holder keeps. Shutting
 * down deletes the binding, which frees the library, and WinsockStarted makes a fresh binding on
 * the next start. Failures become ESockError, whose text RaiseSockError builds from numbered
 * message templates.
 */
#include "net/WinsockAPI.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "net/SockErrorTexts.h"
#include "core/StrUtils.h"

namespace {

// Slots of the function table, in the order of the Winsock 1.1 header.
enum Slot {
    kAccept,
    kBind,
    kCloseSocket,
    kConnect,
    kIoctlSocket,
    kGetPeerName,
    kGetSockName,
    kGetSockOpt,
    kHtonl,
    kHtons,
    kInetAddr,
    kInetNtoa,
    kListen,
    kNtohl,
    kNtohs,
    kRecv,
    kRecvFrom,
    kSelect,
    kSend,
    kSendTo,
    kSetSockOpt,
    kShutdown,
    kSocket,
    kGetHostByAddr,
    kGetHostByName,
    kGetHostName,
    kGetServByPort,
    kGetServByName,
    kGetProtoByNumber,
    kGetProtoByName,
    kWSAStartup,
    kWSACleanup,
    kWSASetLastError,
    kWSAGetLastError,
    kWSAIsBlocking,
    kWSAUnhookBlockingHook,
    kWSASetBlockingHook,
    kWSACancelBlockingCall,
    kWSAAsyncGetServByName,
    kWSAAsyncGetServByPort,
    kWSAAsyncGetProtoByName,
    kWSAAsyncGetProtoByNumber,
    kWSAAsyncGetHostByName,
    kWSAAsyncGetHostByAddr,
    kWSACancelAsyncRequest,
    kWSAAsyncSelect,
    kSlotCount
};
// Resolve indexes the 46-entry table in tWinsockAPI by slot, so the slot list has to keep exactly
// that many entries.
static_assert(kSlotCount == 46);

constexpr const char *kDefaultLibrary = "WSOCK32.DLL";
// LoadFunction treats module handles below this value as load failures and reports the handle
// itself as the error number.
constexpr wsock::HMODULE kFirstValidModule = 32;

bool HasExtension(const std::string &name)
{
    // True only when a dot follows the last path separator. "wsock32.dll" keeps its name, but
    // "my.dir\wsock32" has its dot before a backslash, so SetDLLName appends ".DLL".
    const size_t dot = name.find_last_of('.');
    return dot != std::string::npos && name.find_first_of("\\/:", dot) == std::string::npos;
}

void ShutdownEngine(TSockEngine &e);

// Owns the engine state; at program end it shuts the library down once more.
struct EngineHolder {
    // The binding exists from the engine's first use, so callers find a non-null pointer until a
    // shutdown deletes it.
    EngineHolder() { engine.WinsockAPI = new tWinsockAPI; }
    ~EngineHolder()
    {
        engine.ShutdownPauseMs = 0; // nothing is left to settle at exit
        // Runs when statics are destroyed at exit: the library is cleaned up if it is still
        // started, and the binding is freed.
        ShutdownEngine(engine);
    }
    TSockEngine engine;
};

EngineHolder &Holder()
{
    // A function-local static is built on first use, not at some point in the static
    // initialisation order.
    static EngineHolder holder;
    return holder;
}

// Fills "%d" with the code and "%s" with its text, in whichever order they come.
std::string FillTemplate(const std::string &templ, int code, const std::string &text)
{
    std::string out;
    out.reserve(templ.size() + text.size() + 8);
    for (size_t i = 0; i < templ.size(); ++i) {
        const char c = templ[i];
        const char next = i + 1 < templ.size() ? templ[i + 1] : '\0';
        // Example: "Error %d: %s" with code 7 and text "refused" gives "Error 7: refused". "%%"
        // gives one "%", any other "%" (including a trailing one) is copied as it is, and the
        // placeholder letters match in either case.
        if (c == '%' && (next == 'd' || next == 'D')) {
            out += std::to_string(code);
            ++i;
        } else if (c == '%' && (next == 's' || next == 'S')) {
            out += text;
            ++i;
        } else if (c == '%' && next == '%') {
            out += '%';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// ---- binding ----

tWinsockAPI::~tWinsockAPI()
{
    // Only a handle that the load accepted is freed; zero means nothing was loaded.
    if (Library > kFirstValidModule)
        wsock::FreeLibrary(Library);
}

std::string tWinsockAPI::DLLName() const
{
    return Name;
}

void tWinsockAPI::SetDLLName(const std::string &name)
{
    // The name is fixed once the library is loaded, because the cached function pointers come from
    // that library; RaiseSockError throws here.
    if (Library != 0)
        RaiseSockError(0, 20022);
    // A name that matches ignoring case keeps the stored spelling. An empty name clears the stored
    // one, so the next load falls back to the default library.
    if (!Name.empty() && str::SameText(Name, name))
        return;
    Name.clear();
    if (!name.empty())
        Name = HasExtension(name) ? name : name + ".DLL";
}

void *tWinsockAPI::LoadFunction(const char *name)
{
    // The first function resolved loads the library, using the default name if none was set.
    if (Library < kFirstValidModule) {
        if (Name.empty())
            SetDLLName(kDefaultLibrary);
        Library = wsock::LoadLibrary(Name.c_str());
        if (Library < kFirstValidModule)
            throw Exception(str::ShortString(
                str::Format("Unable to load Library \"%s\" Error %d", Name.c_str(), static_cast<int>(Library))));
    }
    void *function = wsock::GetProcAddress(Library, name);
    // A failed lookup throws before the table is written, so the slot stays empty and the next
    // call tries again.
    if (!function)
        throw Exception("Unable to locate function in DLL");
    return function;
}

namespace {

// Resolves a slot on its first use and calls through it.
template <class F> F *Resolve(std::array<void *, 46> &table, tWinsockAPI &api, Slot slot, const char *name)
{
    // Each slot is looked up by name once, and later calls reuse the cached pointer for as long as
    // Library stays loaded.
    if (!table[slot])
        table[slot] = api.LoadFunction(name);
    return reinterpret_cast<F *>(table[slot]);
}

} // namespace

// decltype gives the function's exact type for the cast, and #name gives the exported name to look
// up, so each slot must be paired with its own function name.
#define WSOCK_CALL(slot, name) Resolve<decltype(wsock::name)>(Functions, *this, slot, #name)

int tWinsockAPI::WSAStartup(uint16_t versionRequested, wsock::WSADATA *data)
{
    const int result = WSOCK_CALL(kWSAStartup, WSAStartup)(versionRequested, data);
    // Started follows the result even when data is null; in that case no details are copied.
    Started = result == 0;
    if (!data)
        return result;
    MaxSockets = data->iMaxSockets;
    MaxUdpDatagram = data->iMaxUdpDg;
    Version = data->wVersion;
    HighVersion = data->wHighVersion;
    VendorInfo = data->lpVendorInfo;
    // strnlen bounds each copy by its array size, so a field with no terminator is still read in
    // bounds.
    Description.assign(data->szDescription, strnlen(data->szDescription, sizeof data->szDescription));
    SystemStatus.assign(data->szSystemStatus, strnlen(data->szSystemStatus, sizeof data->szSystemStatus));
    return result;
}

int tWinsockAPI::WSACleanup()
{
    const int result = WSOCK_CALL(kWSACleanup, WSACleanup)();
    Started = result != 0; // a failed clean-up leaves the library counted as started
    return result;
}

int tWinsockAPI::WSAGetLastError()
{
    return WSOCK_CALL(kWSAGetLastError, WSAGetLastError)();
}
int tWinsockAPI::WSAIsBlocking()
{
    return WSOCK_CALL(kWSAIsBlocking, WSAIsBlocking)();
}
int tWinsockAPI::WSACancelBlockingCall()
{
    return WSOCK_CALL(kWSACancelBlockingCall, WSACancelBlockingCall)();
}

wsock::SOCKET tWinsockAPI::socket(int af, int type, int protocol)
{
    return WSOCK_CALL(kSocket, socket)(af, type, protocol);
}

int tWinsockAPI::bind(wsock::SOCKET s, const wsock::sockaddr *name, int namelen)
{
    return WSOCK_CALL(kBind, bind)(s, name, namelen);
}

int tWinsockAPI::listen(wsock::SOCKET s, int backlog)
{
    return WSOCK_CALL(kListen, listen)(s, backlog);
}

wsock::SOCKET tWinsockAPI::accept(wsock::SOCKET s, wsock::sockaddr *addr, int *addrlen)
{
    return WSOCK_CALL(kAccept, accept)(s, addr, addrlen);
}

int tWinsockAPI::connect(wsock::SOCKET s, const wsock::sockaddr *name, int namelen)
{
    return WSOCK_CALL(kConnect, connect)(s, name, namelen);
}

int tWinsockAPI::closesocket(wsock::SOCKET s)
{
    return WSOCK_CALL(kCloseSocket, closesocket)(s);
}

int tWinsockAPI::send(wsock::SOCKET s, const char *buf, int len, int flags)
{
    return WSOCK_CALL(kSend, send)(s, buf, len, flags);
}

int tWinsockAPI::sendto(wsock::SOCKET s, const char *buf, int len, int flags, const wsock::sockaddr *to, int tolen)
{
    return WSOCK_CALL(kSendTo, sendto)(s, buf, len, flags, to, tolen);
}

int tWinsockAPI::recv(wsock::SOCKET s, char *buf, int len, int flags)
{
    return WSOCK_CALL(kRecv, recv)(s, buf, len, flags);
}

int tWinsockAPI::recvfrom(wsock::SOCKET s, char *buf, int len, int flags, wsock::sockaddr *from, int *fromlen)
{
    return WSOCK_CALL(kRecvFrom, recvfrom)(s, buf, len, flags, from, fromlen);
}

int tWinsockAPI::ioctlsocket(wsock::SOCKET s, long cmd, wsock::u_long *argp)
{
    return WSOCK_CALL(kIoctlSocket, ioctlsocket)(s, cmd, argp);
}

int tWinsockAPI::getsockname(wsock::SOCKET s, wsock::sockaddr *name, int *namelen)
{
    return WSOCK_CALL(kGetSockName, getsockname)(s, name, namelen);
}

int tWinsockAPI::getpeername(wsock::SOCKET s, wsock::sockaddr *name, int *namelen)
{
    return WSOCK_CALL(kGetPeerName, getpeername)(s, name, namelen);
}

wsock::u_short tWinsockAPI::htons(wsock::u_short v)
{
    return WSOCK_CALL(kHtons, htons)(v);
}
wsock::u_short tWinsockAPI::ntohs(wsock::u_short v)
{
    return WSOCK_CALL(kNtohs, ntohs)(v);
}
wsock::u_long tWinsockAPI::ntohl(wsock::u_long v)
{
    return WSOCK_CALL(kNtohl, ntohl)(v);
}
wsock::u_long tWinsockAPI::inet_addr(const char *cp)
{
    return WSOCK_CALL(kInetAddr, inet_addr)(cp);
}
char *tWinsockAPI::inet_ntoa(wsock::in_addr in)
{
    return WSOCK_CALL(kInetNtoa, inet_ntoa)(in);
}

int tWinsockAPI::WSAAsyncSelect(wsock::SOCKET s, win::HWND wnd, win::UINT msg, long event)
{
    return WSOCK_CALL(kWSAAsyncSelect, WSAAsyncSelect)(s, wnd, msg, event);
}

wsock::HANDLE tWinsockAPI::WSAAsyncGetHostByName(win::HWND wnd, win::UINT msg, const char *name, char *buf, int buflen)
{
    return WSOCK_CALL(kWSAAsyncGetHostByName, WSAAsyncGetHostByName)(wnd, msg, name, buf, buflen);
}

wsock::HANDLE tWinsockAPI::WSAAsyncGetHostByAddr(win::HWND wnd, win::UINT msg, const char *addr, int len, int type,
                                                 char *buf, int buflen)
{
    return WSOCK_CALL(kWSAAsyncGetHostByAddr, WSAAsyncGetHostByAddr)(wnd, msg, addr, len, type, buf, buflen);
}

wsock::HANDLE tWinsockAPI::WSAAsyncGetServByName(win::HWND wnd, win::UINT msg, const char *name, const char *proto,
                                                 char *buf, int buflen)
{
    return WSOCK_CALL(kWSAAsyncGetServByName, WSAAsyncGetServByName)(wnd, msg, name, proto, buf, buflen);
}

wsock::HANDLE tWinsockAPI::WSAAsyncGetServByPort(win::HWND wnd, win::UINT msg, int port, const char *proto, char *buf,
                                                 int buflen)
{
    return WSOCK_CALL(kWSAAsyncGetServByPort, WSAAsyncGetServByPort)(wnd, msg, port, proto, buf, buflen);
}

int tWinsockAPI::WSACancelAsyncRequest(wsock::HANDLE request)
{
    return WSOCK_CALL(kWSACancelAsyncRequest, WSACancelAsyncRequest)(request);
}

#undef WSOCK_CALL

bool tWinsockAPI::IsDottedAddress(const std::string &text)
{
    // Only the first 101 characters go to inet_addr; the text counts as dotted when the result is
    // anything but INADDR_NONE.
    const std::string copy = text.substr(0, 101);
    return inet_addr(copy.c_str()) != wsock::INADDR_NONE;
}

bool tWinsockAPI::IsNumber(const std::string &text) const
{
    return str::StrToIntDef(text, -1) != -1;
}

// ---- engine ----

TSockEngine &SockEngine()
{
    return Holder().engine;
}

bool WinsockStarted()
{
    TSockEngine &e = SockEngine();
    // After a shutdown has deleted the binding, a fresh unstarted one is made here, so the
    // dereference below has an object.
    if (!e.WinsockAPI)
        e.WinsockAPI = new tWinsockAPI;
    return e.WinsockAPI->Started;
}

void StartWinsock()
{
    // While the library is started, further calls do nothing.
    if (WinsockStarted())
        return;
    TSockEngine &e = SockEngine();
    // These counters let components see that the library was restarted.
    ++e.StartCount;
    e.ComponentCount = 0;
    // Requests version 1.1, the level the slot table covers; the low byte holds the major version
    // and the high byte the minor.
    e.VersionRequested = 0x0101;
    e.LastStartupResult = e.WinsockAPI->WSAStartup(e.VersionRequested, &e.WSAData);
    if (e.LastStartupResult != 0)
        RaiseSockError(e.LastStartupResult, 20016);
}

namespace {

void ShutdownEngine(TSockEngine &e)
{
    // Cleanup runs only if the library was started, and any blocking call still in progress is
    // cancelled first.
    if (e.WinsockAPI && e.WinsockAPI->Started) {
        if (e.WinsockAPI->WSAIsBlocking() != 0)
            e.WinsockAPI->WSACancelBlockingCall();
        e.LastStartupResult = e.WinsockAPI->WSACleanup();
    }
    // This is counted even when nothing was started, so every shutdown advances the count.
    ++e.ShutdownCount;
    if (e.WinsockAPI) {
        // Lets the library settle before the binding goes.
        if (e.ShutdownPauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(e.ShutdownPauseMs));
        // Deleting the binding frees the loaded library through its destructor, and the cached
        // pointers go with it.
        delete e.WinsockAPI;
        e.WinsockAPI = nullptr;
    }
}

} // namespace

void ShutdownWinsock()
{
    ShutdownEngine(SockEngine());
}

std::string ErrorText(int number)
{
    if (number == 0)
        return {};
    // Entries sit 5000 above the number asked for. An absent or empty entry gives "Unknown Error
    // <number>".
    const char *text = SockStringTableEntry(number + 5000);
    if (!text || !*text)
        return str::Format("Unknown Error %d", number);
    return text;
}

void RaiseSockError(int code, int messageNumber)
{
    const std::string templ = ErrorText(messageNumber);
    const std::string upper = str::UpperCase(templ);
    const size_t pd = upper.find("%D");
    const size_t ps = upper.find("%S");
    std::string message;
    // With no template, the code's own text is used. A template without %d or %s is used as it
    // stands; otherwise FillTemplate fills it. The placeholders are found in either case because
    // the search runs on an upper-cased copy.
    if (templ.empty())
        message = ErrorText(code);
    else if (pd == std::string::npos && ps == std::string::npos)
        message = templ;
    else
        message = FillTemplate(templ, code, ErrorText(code));
    throw ESockError(str::ShortString(message));
}
