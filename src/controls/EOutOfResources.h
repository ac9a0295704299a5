#pragma once

#include "core/Exception.h"

// The system ran out of a resource it hands out, such as timers.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
