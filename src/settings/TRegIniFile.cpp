/*
 * Stores named text values in sections, each section being a subkey of the key the constructor
 * opened. Every section call opens its own handle, lends it to the base class as the current key
 * through WithCurrent, and returns the default when the section or value is missing. Integers and
 * flags are stored as text.
 */
#include "settings/TRegIniFile.h"

#include "core/StrUtils.h"

using namespace reg;

TRegIniFile::TRegIniFile(const std::string &keyPath) : fileName_(keyPath)
{
    OpenPath(keyPath, true);
}

template <class F> auto TRegIniFile::WithCurrent(HKEY key, F &&f)
{
    auto *self = this;
    const HKEY oldKey = CurrentKey();
    self->SetCurrentKey(key);
    // Its destructor runs whether f returns or throws, so the key opened by the constructor is
    // current again and the section handle is closed either way.
    struct Restore {
        TRegIniFile *Self;
        HKEY Old, Key;
        ~Restore()
        {
            Self->SetCurrentKey(Old);
            RegCloseKey(Key);
        }
    } restore{self, oldKey, key};
    return f();
}

std::string TRegIniFile::ReadSectionText(const std::string &section, const std::string &name, const std::string &def)
{
    const HKEY key = OpenHandle(section);
    if (key == 0)
        return def;
    return WithCurrent(key, [&] { return HasValue(name) ? GetText(name) : def; });
}

void TRegIniFile::WriteSectionText(const std::string &section, const std::string &name, const std::string &text)
{
    MakeKey(section);
    const HKEY key = OpenHandle(section);
    if (key != 0)
        WithCurrent(key, [&] { PutText(name, text); });
}

int TRegIniFile::TextToInteger(const std::string &text, int def)
{
    int32_t value = 0;
    // A leading 0x is rewritten to the $ form, so "0x1F" becomes "$1F" and reads as 31; "0x" alone
    // is passed on unchanged.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return str::TryStrToInt("$" + text.substr(2), value) ? value : def;
    return str::TryStrToInt(text, value) ? value : def;
}

int TRegIniFile::ReadSectionInteger(const std::string &section, const std::string &name, int def)
{
    const HKEY key = OpenHandle(section);
    if (key == 0)
        return def;
    return WithCurrent(key, [&] { return HasValue(name) ? TextToInteger(GetText(name), def) : def; });
}

void TRegIniFile::WriteSectionInteger(const std::string &section, const std::string &name, int value)
{
    WriteSectionText(section, name, str::IntToStr(value));
}

void TRegIniFile::WriteSectionFlag(const std::string &section, const std::string &name, bool flag)
{
    WriteSectionText(section, name, flag ? "1" : "0");
}

void TRegIniFile::ClearSection(const std::string &section)
{
    DeleteTree(section);
}
