#pragma once

#include "core/Exception.h"

// Raised by every failure of the buffered and line sockets; carries only its message text.
class EBufferedSocketException : public Exception {
public:
    using Exception::Exception;
};
