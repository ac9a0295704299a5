#pragma once

#include "core/Exception.h"

// A value that cannot be converted, such as an impossible time of day.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
