#include "app/LoginAutostart.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/ConfigDirectory.h"

namespace {

// An argument of Exec= as desktop entries quote it: in double quotes, with
// the characters that are special there escaped.
std::string Quoted(const std::string &argument)
{
    std::string text = "\"";
    // Quoting escapes these with a backslash, and the entry's string syntax
    // then doubles every backslash: a backslash itself becomes four.
    for (const char c : argument) {
        if (c == '\\')
            text += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            text += std::string("\\\\") + c;
        else if (c == '%')
            text += "%%";
        else
            text += c;
    }
    return text + "\"";
}

} // namespace

std::string TLoginAutostart::EntryPath()
{
    return reg::UserConfigHome() + "/autostart/harbinet.desktop";
}

std::string TLoginAutostart::EntryText(const std::string &program, const std::string &configDir)
{
    std::string exec = Quoted(program) + " --minimized";
    if (!configDir.empty())
        exec += " --config-dir " + Quoted(configDir);
    // TryExec takes a plain path, no quoting; a path with a newline cannot be
    // written into an entry at all (the caller refuses it).
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Harbinet\n"
           "GenericName=Port-scan detector\n"
           "Comment=Starts the port-scan detector hidden at login; Ctrl+Alt+P shows it\n"
           "Exec=" +
           exec +
           "\n"
           "TryExec=" +
           program +
           "\n"
           "Icon=harbinet\n"
           "Terminal=false\n"
           "NoDisplay=true\n";
}

bool TLoginAutostart::Enable(const std::string &program, const std::string &configDir, std::string &error)
{
    if (program.empty() || program[0] != '/' || program.find('\n') != std::string::npos ||
        configDir.find('\n') != std::string::npos) {
        error = "the program's path cannot be written into a login entry: " + program;
        return false;
    }
    const std::string folder = reg::UserConfigHome() + "/autostart";
    for (const std::string &dir : {reg::UserConfigHome(), folder}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return AtomicFile::Replace(EntryPath(), EntryText(program, configDir), error);
}

bool TLoginAutostart::Disable(std::string &error)
{
    if (::unlink(EntryPath().c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + EntryPath() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
