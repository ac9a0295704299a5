#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryKey.h"

namespace reg {

// A key path below HKEY_CURRENT_USER, one name per level.
using KeyPath = std::vector<std::string>;

// The whole HKEY_CURRENT_USER tree and the path operations on it.
class RegistryTree {
public:
    RegistryTree();
    RegistryTree(const RegistryTree &other);
    RegistryTree &operator=(const RegistryTree &other);
    RegistryTree(RegistryTree &&) noexcept = default;
    RegistryTree &operator=(RegistryTree &&) noexcept = default;

    RegistryKey &Root() { return *root_; }
    const RegistryKey &Root() const { return *root_; }

    RegistryKey *Find(const KeyPath &path) const;
    // Creates every missing level; created tells whether the last one is new.
    RegistryKey &Create(const KeyPath &path, bool *created = nullptr);

    enum class DeleteResult { Deleted, NotFound, HasSubkeys, IsRoot };
    DeleteResult Delete(const KeyPath &path);

    // Splits "a\b\c" into its names. A single trailing "\" is allowed; an empty
    // name anywhere else, or a name holding a line break, makes the path invalid.
    static bool SplitPath(std::string_view text, KeyPath &path);

private:
    std::unique_ptr<RegistryKey> root_;
};

} // namespace reg
