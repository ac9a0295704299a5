#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// The messages between the program and its privileged helper. Both channels
// are SOCK_SEQPACKET socket pairs: one message per packet, each type of a
// fixed size, so a packet is taken whole or refused whole. Fields are in host
// order (both ends run on one machine) and structures carry no padding, so a
// message is its bytes.
namespace helperwire {

constexpr uint32_t Magic = 0x48424e31; // "HBN1"
// The descriptors the helper inherits.
constexpr int ControlFd = 3; // listen requests and their answers, one at a time
constexpr int SensorFd = 4;  // capture: settings and trip-wires in, scan events out
// Longest packet either side reads; longer ones arrive cut and are refused.
constexpr size_t MaxPacket = 16384;
constexpr size_t ReasonLength = 192;

enum class TType : uint16_t {
    Hello = 1,       // helper -> program, once at start: what it was given
    Listen = 2,      // program -> helper: listen on a low TCP port
    ListenReply = 3, // helper -> program, with the descriptor when granted
    // The sensor channel's types (sensor/TSensorWire.h) start at 16.
};

struct THeader {
    uint32_t Magic;
    uint16_t Type;
    uint16_t Size; // of the whole message
};

struct THello {
    enum : uint32_t { CanBind = 1, CanCapture = 2 };
    THeader Header;
    uint32_t Flags;
    uint32_t Reserved;
    // Where the allowed low ports come from, as the program shows it.
    char Policy[ReasonLength];
};

struct TListenRequest {
    THeader Header;
    uint32_t Sequence;
    uint8_t Address[4]; // IPv4, network order; 0.0.0.0 for every address
    uint16_t Port;
    uint16_t Reserved;
};

struct TListenReply {
    THeader Header;
    uint32_t Sequence;
    int32_t Error; // 0: the descriptor travels with the reply; else an errno value
    // Why it was refused, in words the program shows the user.
    char Reason[ReasonLength];
};

template <class T>
constexpr bool IsWireMessage = std::is_trivially_copyable_v<T> &&std::has_unique_object_representations_v<T>;
static_assert(IsWireMessage<THello> && IsWireMessage<TListenRequest> && IsWireMessage<TListenReply>);

// A header for a message of type T.
template <class T> THeader HeaderFor(uint16_t type)
{
    static_assert(sizeof(T) <= MaxPacket);
    return THeader{Magic, type, static_cast<uint16_t>(sizeof(T))};
}

// True when size bytes at data are exactly one message of type T (magic,
// type and size agree); the message is copied into out.
bool Read(const void *data, size_t size, uint16_t type, void *out, size_t outSize);
template <class T> bool Read(const void *data, size_t size, uint16_t type, T &out)
{
    return Read(data, size, type, &out, sizeof out);
}
// The type named by a packet's header, 0 when it has no valid header.
uint16_t TypeOf(const void *data, size_t size);

// Copies text into a fixed field, cut to fit, always terminated.
void SetText(char *field, size_t fieldSize, const std::string &text);
template <size_t N> void SetText(char (&field)[N], const std::string &text)
{
    SetText(field, N, text);
}
// The text of a fixed field that came from the other side: up to its first
// NUL, control and non-ASCII bytes shown as '?'.
std::string GetText(const char *field, size_t fieldSize);
template <size_t N> std::string GetText(const char (&field)[N])
{
    return GetText(field, N);
}

// Sends one packet, with a descriptor when passFd >= 0. Never blocks when the
// socket is non-blocking; false with errno set when it was not sent whole.
bool Send(int socket, const void *data, size_t size, int passFd = -1, bool wait = true);
template <class T> bool Send(int socket, const T &message, int passFd = -1, bool wait = true)
{
    static_assert(IsWireMessage<T>);
    return Send(socket, &message, sizeof message, passFd, wait);
}

// Receives one packet into buffer. Returns its size, 0 when the other end
// has closed, -1 with errno on failure (EMSGSIZE for a packet cut short).
// A descriptor sent along lands in receivedFd (close-on-exec) when the caller
// gives one; any other descriptor is closed at once.
ssize_t Receive(int socket, void *buffer, size_t capacity, int *receivedFd = nullptr, bool wait = true);

} // namespace helperwire
