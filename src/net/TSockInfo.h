#pragma once

#include <array>
#include <cstdint>

// The information code reported through a component's OnInfo event. The
// numeric values are part of the interface: handlers and logs use them.
enum class TSockInfo : uint8_t {
    Inactive = 0,
    LookingUp = 1,
    Connecting = 2,
    Connection = 3,
    Listening = 4,
    Receiving = 5,
    Sending = 6,
    Closed = 7,
    TimedOut = 8,
    Accepting = 9,
    NoSuchSocket = 10,
    Rejecting = 11,
    Disconnected = 12,
};

// The engine's text for each information code, indexed by the code.
extern const std::array<const char *, 13> SockInfoText;
