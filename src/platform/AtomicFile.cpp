#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace {

std::string SysError(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// "a FIFO", "a folder", ...: what stands where a regular file was expected.
const char *KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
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

// A new file at tmp, never through a link and never an existing file: what
// has the name already is left over (a crash, or planted) and is removed;
// unlink removes a link itself, never what it points to.
int CreateTemporary(const std::string &tmp)
{
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::open(tmp.c_str(), flags, 0600);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return -1;
    return ::open(tmp.c_str(), flags, 0600);
}

// Whether tmp still names the file open as fd.
bool StillOurs(const std::string &tmp, int fd)
{
    struct stat named {};
    struct stat open {};
    return ::lstat(tmp.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

} // namespace

AtomicFile::TOpened AtomicFile::OpenRegular(const std::string &path, FileDescriptor &fd, std::string &error)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        if (errno == ENOENT)
            return TOpened::Missing;
        error = SysError("cannot read", path);
        return TOpened::Failed;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = SysError("cannot read", path);
        fd.Reset();
        return TOpened::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": it is " + KindOf(st.st_mode) + ", not a regular file";
        fd.Reset();
        return TOpened::Failed;
    }
    return TOpened::Open;
}

bool AtomicFile::Read(const std::string &path, std::string &text, std::string &error)
{
    text.clear();
    FileDescriptor fd;
    switch (OpenRegular(path, fd, error)) {
    case TOpened::Missing:
        return true;
    case TOpened::Failed:
        return false;
    case TOpened::Open:
        break;
    }
    if (!fd.ReadAll(text)) {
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
        const FileDescriptor fd(CreateTemporary(tmp));
        if (!fd.IsOpen()) {
            error = SysError("cannot create", tmp);
            return false;
        }
        if (!fd.WriteAll(text) || ::fsync(fd.Get()) != 0) {
            error = SysError("cannot write", tmp);
            if (StillOurs(tmp, fd.Get()))
                ::unlink(tmp.c_str());
            return false;
        }
        // Another writer without our lock may have taken the name meanwhile:
        // publishing its half-written file would be worse than not saving.
        if (!StillOurs(tmp, fd.Get())) {
            error = "cannot replace " + path + ": " + tmp + " was replaced by another writer";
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
