#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryTree.h"

namespace reg {

// The text form of the settings file: "REGEDIT4", a blank line, then one
// "[HKEY_CURRENT_USER\...]" block per key followed by a blank line. Keys come in
// tree order with siblings sorted case-insensitively, values in the order they
// were set, one line each. The layout is fixed so that equal trees always give
// equal bytes.
class RegistryFormat {
public:
    struct Problem {
        int Line = 0; // 1-based
        std::string Reason;
    };

    static std::string Write(const RegistryTree &tree);

    // Reads what parses and lists every line that does not; never throws.
    static RegistryTree Read(std::string_view text, std::vector<Problem> &problems);

    // One value line's right-hand side ("\"text\"", "dword:...", "hex...:...").
    static std::string FormatData(unsigned type, std::string_view data);
};

} // namespace reg
