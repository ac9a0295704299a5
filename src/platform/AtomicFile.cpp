#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace {

std::string SysError(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The folder that holds path ("." for a bare name).
std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in dir survive a crash.
void SyncFolder(const std::string &dir)
{
    const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsOpen())
        ::fsync(fd.Get());
}

} // namespace

bool AtomicFile::Read(const std::string &path, std::string &text, std::string &error)
{
    text.clear();
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen() && errno == ENOENT)
        return true;
    if (!fd.IsOpen() || !fd.ReadAll(text)) {
        text.clear();
        error = SysError("cannot read", path);
        return false;
    }
    return true;
}

bool AtomicFile::Replace(const std::string &path, std::string_view text, std::string &error)
{
    const std::string tmp = path + ".tmp";
    {
        const FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.IsOpen()) {
            error = SysError("cannot create", tmp);
            return false;
        }
        if (!fd.WriteAll(text) || ::fsync(fd.Get()) != 0) {
            error = SysError("cannot write", tmp);
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = SysError("cannot replace", path);
        ::unlink(tmp.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}
