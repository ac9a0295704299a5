#pragma once

#include <string>

#include "settings/TRegistry.h"

// Sections of named text values over the registry: a section is a subkey of
// the key this object was opened on, a value a registry value of that subkey.
class TRegIniFile : public TRegistry {
public:
    // Opens (or creates) the key below HKEY_CURRENT_USER; a failure is not an
    // error: section paths are then taken from HKEY_CURRENT_USER itself.
    explicit TRegIniFile(const std::string &keyPath);

    const std::string &FileName() const { return fileName_; }

    std::string ReadSectionText(const std::string &section, const std::string &name, const std::string &def);
    void WriteSectionText(const std::string &section, const std::string &name, const std::string &text);
    // "0x1F"/"0X1f" and "$1F" are hexadecimal; text that does not convert gives def.
    int ReadSectionInteger(const std::string &section, const std::string &name, int def);
    void WriteSectionInteger(const std::string &section, const std::string &name, int value);
    void WriteSectionFlag(const std::string &section, const std::string &name, bool flag);
    // Deletes the section with all its values and subkeys.
    void ClearSection(const std::string &section);

    // The integer rules shared with the ini-file backend.
    static int TextToInteger(const std::string &text, int def);

private:
    // Makes key current while f runs, then puts the previous key back and closes key.
    template <class F> auto WithCurrent(reg::HKEY key, F &&f);

    std::string fileName_;
};
