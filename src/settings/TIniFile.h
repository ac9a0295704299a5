#pragma once

#include <string>

// Sections of named text values in an ini file, through the profile-string
// calls. A relative file name is taken from the program's configuration
// directory ($XDG_CONFIG_HOME/harbinet).
class TIniFile {
public:
    explicit TIniFile(const std::string &fileName);
    virtual ~TIniFile() = default;

    // The name as given; Path() is the file actually used.
    const std::string &FileName() const { return fileName_; }
    const std::string &Path() const { return path_; }

    // At most 1023 characters are returned.
    std::string ReadSectionText(const std::string &section, const std::string &name, const std::string &def);
    // Raises "Unable to write to %s".
    void WriteSectionText(const std::string &section, const std::string &name, const std::string &text);
    int ReadSectionInteger(const std::string &section, const std::string &name, int def);
    void WriteSectionInteger(const std::string &section, const std::string &name, int value);
    void WriteSectionFlag(const std::string &section, const std::string &name, bool flag);
    void ClearSection(const std::string &section);

private:
    std::string fileName_;
    std::string path_;
};
