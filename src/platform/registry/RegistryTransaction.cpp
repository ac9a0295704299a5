/*
 * Ties a transaction to a scope: the constructor begins one on the store, and Commit or the
 * destructor ends it exactly once, guarded by open_.
 */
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
    if (open_ && !Commit(error))
        std::fprintf(stderr, "harbinet: the settings could not be saved: %s\n", error.c_str());
}

bool RegistryTransaction::Commit(std::string &error)
{
    if (!open_)
        return true;
    open_ = false;
    return RegistryStore::Instance().End(error);
}

} // namespace reg
