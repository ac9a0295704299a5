#pragma once

#include <functional>
#include <string>

#include "RegistryTree.h"

namespace reg {

// The settings file on disk: where it lives, reading it, and replacing it
// atomically under a lock shared by every process of the user.
class RegistryFile {
public:
    // $XDG_CONFIG_HOME/harbinet/registry.reg, ~/.config when the variable is
    // unset, empty or not an absolute path.
    static std::string Path();

    // What the file holds now; whatever does not parse is left out. A missing or
    // unreadable file gives an empty tree.
    static RegistryTree Load();

    // Under the exclusive lock: reads the file again, lets change() apply the
    // pending changes to it and writes the result through a temporary file,
    // fsync and rename. A damaged file is first kept as registry.reg.bad-<time>
    // and named once on standard error. False, with error set, when nothing
    // could be written; the file on disk is then unchanged.
    static bool Update(const std::function<void(RegistryTree &)> &change, std::string &error);
};

} // namespace reg
