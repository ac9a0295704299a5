#pragma once

#include <functional>
#include <string>

#include "platform/registry/RegistryTree.h"

namespace reg {

// The settings file on disk: where it lives, reading it, and replacing it
// atomically under a lock shared by every process of the user.
class RegistryFile {
public:
    // $XDG_CONFIG_HOME/harbinet/registry.reg, ~/.config when the variable is
    // unset, empty or not an absolute path.
    static std::string Path();

    // A larger file is not read: a settings file never grows this big by
    // itself, and parsing it would hold the program up at start.
    static constexpr unsigned long long MaxFileSize = 8ull << 20;

    // What the file holds now; whatever does not parse is left out. A missing,
    // unreadable or oversized file gives an empty tree. A file unchanged since
    // it was last parsed is not read again.
    static RegistryTree Load();
    // How often this process has parsed the file (diagnostics and tests).
    static unsigned long long ParseCount();

    // The version of the file last loaded holds a value its reader cannot use
    // (reason says which): it is kept aside, like a damaged file, before the
    // next write replaces it. Marking the same version again changes nothing.
    static void MarkDamaged(const std::string &reason);

    // Under the exclusive lock: reads the file again, lets change() apply the
    // pending changes to it and writes the result through a temporary file,
    // fsync and rename. A damaged, oversized or marked file is first kept as
    // registry.reg.bad-<time> and named once on standard error. False, with error set, when nothing
    // could be written; the file on disk is then unchanged.
    static bool Update(const std::function<void(RegistryTree &)> &change, std::string &error);
};

} // namespace reg
