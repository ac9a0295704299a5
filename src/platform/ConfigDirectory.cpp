/*
 * Works out where the settings folder lives, from a command-line choice, $XDG_CONFIG_HOME or the
 * home folder, and creates it when asked.
 */
#include "platform/ConfigDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reg {

namespace {

// Set once at start-up, before any thread exists.
std::string &ChosenDirectory()
{
    static std::string chosen;
    return chosen;
}

std::string HomeDir()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return home;
    // If HOME is unset or empty, the home folder comes from the user's password entry, and "/tmp"
    // is the last resort.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/tmp";
}

} // namespace

std::string UserConfigHome()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    return xdg && xdg[0] == '/' ? std::string(xdg) : HomeDir() + "/.config";
}

std::string ConfigDirectory()
{
    if (!ChosenDirectory().empty())
        return ChosenDirectory();
    return UserConfigHome() + "/harbinet";
}

bool MakeConfigDirectory(std::string &error)
{
    const std::string dir = ConfigDirectory();
    // Example: "/home/u/.config/harbinet" creates "/home", "/home/u", "/home/u/.config" and then
    // the full path, in that order. Folders that already exist fail with EEXIST, are passed over
    // and keep their own mode.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create the directory " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void SetConfigDirectory(const std::string &path)
{
    std::string dir = path;
    // Trailing slashes are removed, so "/srv/cfg//" becomes "/srv/cfg", while "/" stays as it is.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    ChosenDirectory() = dir;
}

} // namespace reg
