#pragma once

#include <array>
#include <cstdint>

#include "platform/wsock/Winsock.h"

// One pending asynchronous request of a component: its request handle, the
// buffer the library fills and the error the completion reported.
class TAsyncInfo {
public:
    wsock::HANDLE Handle = 0;
    std::array<char, wsock::MAXGETHOSTSTRUCT> Buffer{};
    uint16_t Error = 0;
};
