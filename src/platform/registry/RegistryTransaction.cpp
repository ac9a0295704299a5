#include "platform/registry/RegistryTransaction.h"

#include <cstdio>

#include "platform/registry/RegistryStore.h"

namespace reg {

RegistryTransaction::RegistryTransaction()
{
    RegistryStore::Instance().Begin();
}

RegistryTransaction::~RegistryTransaction()
{
    std::string error;
    if (FOpen && !Commit(error))
        std::fprintf(stderr, "harbinet: the settings could not be saved: %s\n", error.c_str());
}

bool RegistryTransaction::Commit(std::string &error)
{
    if (!FOpen)
        return true;
    FOpen = false;
    return RegistryStore::Instance().End(error);
}

} // namespace reg
