#pragma once

#include "core/Exception.h"

// Raised by the registry access classes with one of their fixed messages.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};
