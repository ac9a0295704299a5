// The in-process module table: the socket library is loaded by name and its
// functions are found by their exact names, as from a dynamic library.
#include <cstring>
#include <unordered_map>

#include "core/StrUtils.h"
#include "platform/wsock/Winsock.h"

namespace wsock {
namespace {

constexpr HMODULE kSocketLibrary = 0x5C000000; // any value of 32 and above is a loaded module
constexpr const char *kSocketLibraryName = "WSOCK32.DLL";

template <class F> void *Address(F *function)
{
    return reinterpret_cast<void *>(function);
}

const std::unordered_map<std::string, void *> &Exports()
{
    // Never destroyed: the engine may still resolve functions while the process exits.
    static const auto *exports = new std::unordered_map<std::string, void *>{
        {"WSAStartup", Address(&WSAStartup)},
        {"WSACleanup", Address(&WSACleanup)},
        {"WSAGetLastError", Address(&WSAGetLastError)},
        {"WSAIsBlocking", Address(&WSAIsBlocking)},
        {"WSACancelBlockingCall", Address(&WSACancelBlockingCall)},
        {"socket", Address(&wsock::socket)},
        {"bind", Address(&wsock::bind)},
        {"listen", Address(&wsock::listen)},
        {"accept", Address(&wsock::accept)},
        {"connect", Address(&wsock::connect)},
        {"closesocket", Address(&closesocket)},
        {"send", Address(&wsock::send)},
        {"sendto", Address(&wsock::sendto)},
        {"recv", Address(&wsock::recv)},
        {"recvfrom", Address(&wsock::recvfrom)},
        {"ioctlsocket", Address(&ioctlsocket)},
        {"getsockname", Address(&wsock::getsockname)},
        {"getpeername", Address(&wsock::getpeername)},
        {"htons", Address(&wsock::htons)},
        {"ntohs", Address(&wsock::ntohs)},
        {"ntohl", Address(&wsock::ntohl)},
        {"inet_addr", Address(&wsock::inet_addr)},
        {"inet_ntoa", Address(&wsock::inet_ntoa)},
        {"WSAAsyncSelect", Address(&WSAAsyncSelect)},
        {"WSAAsyncGetHostByName", Address(&WSAAsyncGetHostByName)},
        {"WSAAsyncGetHostByAddr", Address(&WSAAsyncGetHostByAddr)},
        {"WSAAsyncGetServByName", Address(&WSAAsyncGetServByName)},
        {"WSAAsyncGetServByPort", Address(&WSAAsyncGetServByPort)},
        {"WSACancelAsyncRequest", Address(&WSACancelAsyncRequest)},
    };
    return *exports;
}

} // namespace

HMODULE LoadLibrary(const char *name)
{
    if (name && str::SameText(name, kSocketLibraryName))
        return kSocketLibrary;
    return 0;
}

void FreeLibrary(HMODULE) {}

void *GetProcAddress(HMODULE module, const char *name)
{
    if (module != kSocketLibrary || !name)
        return nullptr;
    const auto &exports = Exports();
    const auto it = exports.find(name);
    return it == exports.end() ? nullptr : it->second;
}

} // namespace wsock
