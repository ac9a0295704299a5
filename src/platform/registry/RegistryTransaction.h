#pragma once

#include <string>

namespace reg {

// Groups registry calls into one unit: they see the settings file as it was
// when the outermost transaction began, and their changes reach the file
// together, under the lock, when it ends. Nested transactions join the
// outer one.
class RegistryTransaction {
public:
    RegistryTransaction();
    // Commits if Commit was not called; a failure is reported on standard error.
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction &) = delete;
    RegistryTransaction &operator=(const RegistryTransaction &) = delete;

    // Ends the transaction now. False with error set when the changes could
    // not be written (the file then keeps its previous content).
    bool Commit(std::string &error);

private:
    bool open_ = true;
};

} // namespace reg
