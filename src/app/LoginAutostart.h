#pragma once

#include <string>

// The user's own choice to start the detector at login: an entry in
// $XDG_CONFIG_HOME/autostart that starts this very program hidden (and with
// the settings folder chosen, if any), and that a login session skips once
// the program is gone (TryExec). Nothing system-wide.
class TLoginAutostart {
public:
    static std::string EntryPath();
    // The desktop entry for program (an absolute path) and configDir (empty
    // for the default folder).
    static std::string EntryText(const std::string &program, const std::string &configDir);
    // Writes or removes the entry; false with error set when it cannot.
    static bool Enable(const std::string &program, const std::string &configDir, std::string &error);
    static bool Disable(std::string &error);
};
