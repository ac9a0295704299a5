/*
 * Formats log output and writes it to a stdio stream. WriteLine builds one line from a time stamp
 * and the escaped text, and WriteMessage keeps the text's own lines. Both add the journal priority
 * prefix, which Prefix adds only when IsJournal matches the stream's descriptor, and hand the
 * whole buffer to Put. Put writes and flushes it in one go while SigPipeGuard holds SIGPIPE back,
 * so a reader that went away only makes that write fail.
 */
#include "platform/LogOutput.h"

#include <cstdlib>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

namespace logout {

namespace {

// A reader that went away (a closed pipe) must not end the detector: the
// broken-pipe signal is held back during the write and discarded, the write
// just fails.
class SigPipeGuard {
public:
    SigPipeGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // This records whether a SIGPIPE was already pending before the guard. If one was, the
        // destructor drains nothing and leaves that earlier signal for the restored mask.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigPipeGuard()
    {
        if (!wasPending_) {
            const timespec none{0, 0};
            // A zero timeout makes sigtimedwait take each pending SIGPIPE without waiting, and it
            // returns -1 once none is left.
            while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigPipeGuard(const SigPipeGuard &) = delete;
    SigPipeGuard &operator=(const SigPipeGuard &) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

std::string Prefix(std::FILE *stream, Priority priority)
{
    if (!IsJournal(fileno(stream)))
        return {};
    return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

void Put(std::FILE *stream, const std::string &bytes)
{
    const SigPipeGuard guard;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
    std::clearerr(stream); // a failed write does not silence the lines after it
}

} // namespace

std::string Timestamp(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    std::string stamp = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toStdString();
    const int offset = local.offsetFromUtc();
    // For example, an offset of -5400 s gives 90 minutes and "-01:30". The % 100 keeps the hours
    // at two digits, so the text always fits zone[8].
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    return stamp + zone;
}

std::string Escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

bool IsJournal(int fd)
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream || fd < 0)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    // Exactly two conversions means nothing follows the inode, so "12:34x" fills rest and is
    // rejected.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

void WriteLine(std::FILE *stream, Priority priority, const std::string &text)
{
    Put(stream, Prefix(stream, priority) + Timestamp(QDateTime::currentDateTime()) + " " + Escape(text) + "\n");
}

void WriteMessage(std::FILE *stream, Priority priority, const std::string &text)
{
    const std::string prefix = Prefix(stream, priority);
    std::string out;
    size_t start = 0;
    // The "<=" lets through the part after the last line end. Empty text therefore still writes
    // one (prefixed) line end, and "a\nb" writes "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out += prefix + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    Put(stream, out);
}

} // namespace logout
