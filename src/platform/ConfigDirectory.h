#pragma once

#include <string>

namespace reg {

// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when the
// variable is unset, empty or not an absolute path.
std::string UserConfigHome();

// The folder that holds the settings file: the one chosen on the command line,
// else $XDG_CONFIG_HOME/harbinet (~/.config when the variable is unset, empty
// or not an absolute path).
std::string ConfigDirectory();

// Makes the settings folder, and each missing folder above it, readable by
// the user alone. False, with error set, when one cannot be made.
bool MakeConfigDirectory(std::string &error);

// Chooses the settings folder for the rest of the run; an empty path goes
// back to the default. The path should be absolute.
void SetConfigDirectory(const std::string &path);

} // namespace reg
