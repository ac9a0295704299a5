/*
 * Reads and writes named text values in sections of one ini file through the profile-string calls.
 * The path is fixed when the object is built: an absolute name is used as it is, and any other
 * name is placed in the program's configuration directory. Integer and flag values are stored as
 * decimal text and "1"/"0". Failed writes and section clears raise an exception that names the
 * file as it was given.
 */
#include "settings/TIniFile.h"

#include "platform/ConfigDirectory.h"
#include "core/Exception.h"
#include "settings/PrivateProfile.h"
#include "core/StrUtils.h"
#include "settings/TRegIniFile.h"

namespace {

std::string Resolve(const std::string &fileName)
{
    // Only a leading '/' marks an absolute path; anything else, even "sub/file.ini", is placed
    // under the configuration directory.
    if (!fileName.empty() && fileName.front() == '/')
        return fileName;
    // The folder may not exist yet on a first run. When it cannot be made, the
    // first write says so.
    std::string error;
    // Any error from creating the directory is discarded here on purpose.
    reg::MakeConfigDirectory(error);
    return reg::ConfigDirectory() + "/" + fileName;
}

} // namespace

TIniFile::TIniFile(const std::string &fileName) : fileName_(fileName), path_(Resolve(fileName)) {}

std::string TIniFile::ReadSectionText(const std::string &section, const std::string &name, const std::string &def)
{
    // Longer values are cut to fit the buffer; the call returns how many characters it copied.
    char buffer[1024];
    const uint32_t n =
        ini::GetPrivateProfileStringA(section.c_str(), name.c_str(), def.c_str(), buffer, sizeof buffer, path_.c_str());
    // Builds the result from the returned count rather than relying on a terminating zero.
    return std::string(buffer, n);
}

void TIniFile::WriteSectionText(const std::string &section, const std::string &name, const std::string &text)
{
    if (!ini::WritePrivateProfileStringA(section.c_str(), name.c_str(), text.c_str(), path_.c_str()))
        throw Exception(str::Format("Unable to write to %s", fileName_.c_str()));
}

int TIniFile::ReadSectionInteger(const std::string &section, const std::string &name, int def)
{
    // Reads with an empty default so that the conversion helper, not the profile call, decides
    // when def applies.
    return TRegIniFile::TextToInteger(ReadSectionText(section, name, ""), def);
}

void TIniFile::WriteSectionInteger(const std::string &section, const std::string &name, int value)
{
    WriteSectionText(section, name, str::IntToStr(value));
}

void TIniFile::WriteSectionFlag(const std::string &section, const std::string &name, bool flag)
{
    // A flag is written as "1" or "0", so it reads back through ReadSectionInteger as 1 or 0.
    WriteSectionText(section, name, flag ? "1" : "0");
}

void TIniFile::ClearSection(const std::string &section)
{
    // A null name and a null value follow the profile-string convention for removing the whole
    // section.
    if (!ini::WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, path_.c_str()))
        throw Exception(str::Format("Unable to write to %s", fileName_.c_str()));
}
