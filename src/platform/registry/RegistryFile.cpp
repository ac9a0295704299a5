#include "platform/registry/RegistryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/ConfigDirectory.h"
#include "platform/FileDescriptor.h"
#include "platform/registry/RegistryFormat.h"

namespace reg {

namespace {

std::string SysError(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Identifies one version of the file: a replaced file has a new inode, an
// edited one a new size or time.
struct FileStamp {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    timespec MTime{};
    timespec CTime{};

    bool operator==(const FileStamp &o) const
    {
        return Dev == o.Dev && Ino == o.Ino && Size == o.Size && MTime.tv_sec == o.MTime.tv_sec &&
               MTime.tv_nsec == o.MTime.tv_nsec && CTime.tv_sec == o.CTime.tv_sec && CTime.tv_nsec == o.CTime.tv_nsec;
    }
};

bool StampOf(int fd, FileStamp &stamp)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    stamp = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

// File times advance in coarse ticks, so a file written within the last
// moments may be written again without its stamp changing: such a version is
// never trusted from memory. (Any later write moves the modification time.)
bool MayStillChange(const FileStamp &stamp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - stamp.MTime.tv_sec < 2;
}

std::string Timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool CopyFd(int from, const FileDescriptor &to)
{
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!to.WriteAll(std::string_view(buf, static_cast<size_t>(n))))
            return false;
        at += n;
    }
}

// Keeps the damaged file (open as fd) under a new name; the original stays in
// place until the rename of the new file replaces it.
bool KeepDamaged(const std::string &path, int fd, std::string &kept, std::string &error)
{
    const std::string base = path + ".bad-" + Timestamp();
    for (int i = 0; i < 1000; ++i) {
        kept = i == 0 ? base : base + "-" + std::to_string(i);
        if (::link(path.c_str(), kept.c_str()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        // Hard links may be refused (some file systems); write a copy instead.
        const FileDescriptor copy(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!copy.IsOpen() && errno == EEXIST)
            continue;
        if (!copy.IsOpen() || !CopyFd(fd, copy) || ::fsync(copy.Get()) != 0) {
            error = SysError("cannot keep the damaged settings file as", kept);
            return false;
        }
        return true;
    }
    error = "cannot find a free name to keep the damaged settings file " + path;
    return false;
}

// What this process knows about the file: the version last parsed (so an
// unchanged file is not read again) and a version found to hold values the
// program cannot use (kept aside before anything replaces it).
struct FileMemory {
    std::mutex Mutex;
    std::string CachedPath;
    FileStamp CachedStamp;
    bool CacheValid = false;
    RegistryTree Cached;
    std::string LoadedPath;
    FileStamp LoadedStamp;
    bool Loaded = false;
    std::string DamagedPath;
    FileStamp DamagedStamp;
    std::string DamagedReason;
    unsigned long long Parses = 0;
};

FileMemory &Memory()
{
    static FileMemory memory;
    return memory;
}

std::string TooLarge(const FileStamp &stamp)
{
    return "is too large (" + std::to_string(static_cast<long long>(stamp.Size)) + " bytes, at most " +
           std::to_string(RegistryFile::MaxFileSize) + " are read)";
}

// The lock file, never through a link: a link there could make every
// process lock some other file, or make us create one where it points.
int OpenLock(const std::string &lockPath, std::string &error)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == ELOOP ? "cannot use the lock file " + lockPath + ": it is a symbolic link; remove it"
                               : SysError("cannot open the lock file", lockPath);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot use the lock file " + lockPath + ": it is not a regular file; remove it";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string RegistryFile::Path()
{
    return ConfigDirectory() + "/registry.reg";
}

RegistryTree RegistryFile::Load()
{
    const std::string path = Path();
    FileMemory &m = Memory();
    const std::lock_guard lock(m.Mutex);
    m.Loaded = false;
    FileDescriptor fd;
    std::string error;
    FileStamp stamp;
    if (AtomicFile::OpenRegular(path, fd, error) != AtomicFile::TOpened::Open || !StampOf(fd.Get(), stamp))
        return RegistryTree();
    m.LoadedPath = path;
    m.LoadedStamp = stamp;
    m.Loaded = true;
    if (m.CacheValid && m.CachedPath == path && m.CachedStamp == stamp)
        return m.Cached;
    std::string text;
    const bool tooLarge = static_cast<unsigned long long>(stamp.Size) > MaxFileSize;
    if (tooLarge || !fd.ReadAll(text, MaxFileSize) || text.size() > MaxFileSize) {
        // Nothing of an oversized file is used; it is kept aside at the next write.
        if (tooLarge || text.size() > MaxFileSize) {
            m.DamagedPath = path;
            m.DamagedStamp = stamp;
            m.DamagedReason = TooLarge(stamp);
        }
        return RegistryTree();
    }
    std::vector<RegistryFormat::Problem> problems;
    RegistryTree tree = RegistryFormat::Read(text, problems);
    ++m.Parses;
    m.CacheValid = !MayStillChange(stamp);
    if (m.CacheValid) {
        m.CachedPath = path;
        m.CachedStamp = stamp;
        m.Cached = tree;
    }
    return tree;
}

unsigned long long RegistryFile::ParseCount()
{
    FileMemory &m = Memory();
    const std::lock_guard lock(m.Mutex);
    return m.Parses;
}

void RegistryFile::MarkDamaged(const std::string &reason)
{
    FileMemory &m = Memory();
    const std::lock_guard lock(m.Mutex);
    if (!m.Loaded || (m.DamagedPath == m.LoadedPath && m.DamagedStamp == m.LoadedStamp))
        return;
    m.DamagedPath = m.LoadedPath;
    m.DamagedStamp = m.LoadedStamp;
    m.DamagedReason = "holds a value this program cannot use (" + reason + ")";
}

bool RegistryFile::Update(const std::function<void(RegistryTree &)> &change, std::string &error)
{
    const std::string path = Path();
    if (!MakeConfigDirectory(error))
        return false;
    const std::string lockPath = path + ".lock";
    const FileDescriptor lock(OpenLock(lockPath, error));
    if (!lock.IsOpen())
        return false;
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = SysError("cannot lock", lockPath);
            return false;
        }
    }

    RegistryTree tree;
    FileDescriptor file;
    // Never replace what stands there but cannot be read: a FIFO, a folder.
    const AtomicFile::TOpened opened = AtomicFile::OpenRegular(path, file, error);
    if (opened == AtomicFile::TOpened::Failed)
        return false;
    FileStamp stamp;
    if (opened == AtomicFile::TOpened::Open && StampOf(file.Get(), stamp)) {
        std::string text, damage;
        if (static_cast<unsigned long long>(stamp.Size) > MaxFileSize) {
            damage = TooLarge(stamp) + "; it was kept as %s and the defaults are used";
        } else if (!file.ReadAll(text, MaxFileSize)) {
            // Never replace a file that exists but could not be read.
            error = SysError("cannot read", path);
            return false;
        } else if (text.size() > MaxFileSize) {
            damage = TooLarge(stamp) + "; it was kept as %s and the defaults are used";
        } else {
            std::vector<RegistryFormat::Problem> problems;
            tree = RegistryFormat::Read(text, problems);
            const FileMemory &m = Memory();
            const std::lock_guard memoryLock(Memory().Mutex);
            if (!problems.empty())
                damage =
                    "is damaged (line " + std::to_string(problems.front().Line) + ": " + problems.front().Reason + ")";
            else if (m.DamagedPath == path && m.DamagedStamp == stamp)
                damage = m.DamagedReason;
            if (!damage.empty())
                damage += "; it was kept as %s and the settings that could be read are used";
        }
        if (!damage.empty()) {
            std::string kept;
            if (!KeepDamaged(path, file.Get(), kept, error))
                return false;
            const size_t at = damage.find("%s");
            damage.replace(at, 2, kept);
            std::fprintf(stderr, "harbinet: the settings file %s %s.\n", path.c_str(), damage.c_str());
        }
    } else if (opened == AtomicFile::TOpened::Open) {
        error = SysError("cannot read", path);
        return false;
    }
    change(tree);
    // A fixed temporary name is safe: only the holder of the lock writes it.
    if (!AtomicFile::Replace(path, RegistryFormat::Write(tree), error))
        return false;
    // Just written, so its stamp may not yet tell a later change apart.
    FileMemory &m = Memory();
    const std::lock_guard memoryLock(m.Mutex);
    m.CacheValid = false;
    return true;
}

} // namespace reg
