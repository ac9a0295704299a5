#pragma once

#include "net/TLineSocketBase.h"

// The class of every socket the program's servers listen and accept with.
class TLineSocket : public TLineSocketBase {
public:
    using TLineSocketBase::TLineSocketBase;
};
