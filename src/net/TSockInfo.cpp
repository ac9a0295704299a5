/*
 * Holds the engine's text for each information code, indexed by its numeric value, so entry 12
 * reads Disconnected.
 */
#include "net/TSockInfo.h"

const std::array<const char *, 13> SockInfoText = {
    "Inactive",
    "Looking-up a host name",
    "Connecting",
    "Connection",
    "Listening",
    "Receiving Data",
    "Sending Data",
    "Closed",
    "Connection timed out",
    "Accepting connection",
    "Error: No such socket",
    "Rejecting Connection",
    "Disconnected",
};
