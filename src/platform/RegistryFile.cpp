/*
 * Reads and rewrites the settings file in the configuration directory. Load parses whatever is
 * there without taking a lock. Update creates the directory chain, takes an exclusive flock on a
 * sibling .lock file, re-reads and parses the file, saves a damaged one under a .bad- name, lets
 * the caller change the tree, then writes it to a .tmp file that is fsynced and renamed over the
 * original, followed by an fsync of the directory. The lock lasts until Update returns and its
 * descriptor is closed.
 */
#include "RegistryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ConfigDirectory.h"
#include "RegistryFormat.h"

namespace reg {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    // Owns fd, with -1 meaning none; copying is deleted so the descriptor is closed exactly once.
    explicit Fd(int fd = -1) : FFd(fd) {}
    ~Fd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

std::string SysError(const char *what, const std::string &path)
{
    // Must be called right after the failing call, before anything else can change errno.
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool MakeDirectories(const std::string &dir, std::string &error)
{
    // Creates each prefix that ends before a slash, then the whole path: /a/b gives /a, then /a/b.
    // Starting at 1 skips the root, an existing part is accepted, and new parts get mode 0700.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = SysError("cannot create the directory", part);
            return false;
        }
    }
    return true;
}

// Reads the whole file; false with errno set on failure (ENOENT when missing).
bool ReadAll(const std::string &path, std::string &text)
{
    text.clear();
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    // Reads in 64 KiB chunks; a read returning 0 marks the end of the file.
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        // An interrupted read is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes with data left counts as failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string Timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    // Local time as digits only, year through seconds, with a dash between the date and the time.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Keeps the damaged file under a new name; the original stays in place until
// the rename of the new file replaces it.
bool KeepDamaged(const std::string &path, const std::string &text, std::string &kept, std::string &error)
{
    // Names tried are base, then base-1 up to base-999; EEXIST moves on to the next name.
    const std::string base = path + ".bad-" + Timestamp();
    for (int i = 0; i < 1000; ++i) {
        kept = i == 0 ? base : base + "-" + std::to_string(i);
        // A hard link keeps the damaged bytes without copying and fails with EEXIST when the name
        // is taken.
        if (::link(path.c_str(), kept.c_str()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        // Hard links may be refused (some file systems); write a copy instead.
        const Fd fd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.Get() < 0 && errno == EEXIST)
            continue;
        if (fd.Get() < 0 || !WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) {
            error = SysError("cannot keep the damaged settings file as", kept);
            return false;
        }
        return true;
    }
    error = "cannot find a free name to keep the damaged settings file " + path;
    return false;
}

void SyncDirectory(const std::string &dir)
{
    // Makes the rename durable; a directory that cannot be opened is skipped and nothing is
    // reported.
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        ::fsync(fd.Get());
}

bool WriteAtomically(const std::string &dir, const std::string &path, const std::string &text, std::string &error)
{
    // A fixed temporary name is safe: only the holder of the lock writes it.
    const std::string tmp = path + ".tmp";
    {
        // Created 0600 and truncated, so what an earlier failed write left behind is overwritten.
        const Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.Get() < 0) {
            error = SysError("cannot create", tmp);
            return false;
        }
        if (!WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) {
            error = SysError("cannot write", tmp);
            ::unlink(tmp.c_str());
            return false;
        }
    }
    // rename replaces path in one step, so a reader sees either the old file or the whole new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = SysError("cannot replace", path);
        ::unlink(tmp.c_str());
        return false;
    }
    // Errors of the directory sync are not reported; the call still returns true.
    SyncDirectory(dir);
    return true;
}

} // namespace

std::string RegistryFile::Path()
{
    return ConfigDirectory() + "/registry.reg";
}

RegistryTree RegistryFile::Load()
{
    std::string text;
    // Every read failure, missing file or not, gives an empty tree; parse problems are discarded
    // and only what could be read is returned.
    if (!ReadAll(Path(), text))
        return RegistryTree();
    std::vector<RegistryFormat::Problem> problems;
    return RegistryFormat::Read(text, problems);
}

bool RegistryFile::Update(const std::function<void(RegistryTree &)> &change, std::string &error)
{
    const std::string dir = ConfigDirectory();
    const std::string path = dir + "/registry.reg";
    // The directory must exist before the lock file can be created inside it.
    if (!MakeDirectories(dir, error))
        return false;
    const std::string lockPath = path + ".lock";
    const Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0) {
        error = SysError("cannot open the lock file", lockPath);
        return false;
    }
    // Blocks until any other holder releases the lock; only EINTR is retried.
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = SysError("cannot lock", lockPath);
            return false;
        }
    }

    std::string text;
    RegistryTree tree;
    // Read again under the lock, so changes that another process wrote since the last Load are
    // kept.
    if (ReadAll(path, text)) {
        std::vector<RegistryFormat::Problem> problems;
        tree = RegistryFormat::Read(text, problems);
        // The readable part of a damaged file is still used; only the first problem is printed.
        if (!problems.empty()) {
            std::string kept;
            // When the damaged copy cannot be kept, nothing is written, so the damaged original
            // stays in place.
            if (!KeepDamaged(path, text, kept, error))
                return false;
            std::fprintf(stderr,
                         "harbinet: the settings file %s is damaged (line %d: %s); it was kept as %s and the "
                         "settings that could be read are used.\n",
                         path.c_str(), problems.front().Line, problems.front().Reason.c_str(), kept.c_str());
        }
    } else if (errno != ENOENT) {
        // Never replace a file that exists but could not be read.
        error = SysError("cannot read", path);
        return false;
    }
    // change receives an empty tree when the file was missing.
    change(tree);
    return WriteAtomically(dir, path, RegistryFormat::Write(tree), error);
}

} // namespace reg
