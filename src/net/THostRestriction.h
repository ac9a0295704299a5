#pragma once

#include <cstdint>

// How a server treats peers that match one of its restricted-host patterns.
enum THostRestriction : uint8_t {
    hrAccept = 0, // only matching peers are accepted
    hrDeny = 1,   // matching peers are refused
};
