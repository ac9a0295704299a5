/*
 * Decides which ports below 1024 may be used, from a root-owned text file or from a built-in list.
 * Load opens and checks the file, reads all of it and passes the text to Parse, which fills a
 * 1024-bit set one entry at a time. Allows and List then read that set, and Source says where it
 * came from or why it is empty. Once the file exists, any failure leaves the set empty instead of
 * falling back to the defaults.
 */
#include "helper/TLowPortPolicy.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Port 6 and the low ports of the default monitor list (the default fake
// list has none below 1024).
constexpr uint16_t kDefaultPorts[] = {6, 60, 120, 201, 407, 850};

// Only 1 to 4 decimal digits get past this check, so stoi never sees a sign, a blank or an
// overflowing number; "0060" gives 60, while "0" and "1024" fail the range check below.
bool ParsePort(const std::string &text, uint16_t &port)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::stoi(text);
    if (value < 1 || value >= TLowPortPolicy::FirstUnprivileged)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

TLowPortPolicy TLowPortPolicy::Defaults()
{
    TLowPortPolicy policy;
    for (const uint16_t port : kDefaultPorts)
        policy.allowed_.set(port);
    policy.source_ = "the built-in list";
    return policy;
}

TLowPortPolicy TLowPortPolicy::Load(const std::string &path)
{
    // O_NOFOLLOW makes a symbolic link fail to open, so it lands in the cannot-be-read branch.
    // O_NONBLOCK keeps a FIFO from blocking the open, and the regular-file check then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            TLowPortPolicy policy = Defaults();
            policy.source_ += " (" + path + " does not exist)";
            return policy;
        }
        TLowPortPolicy none;
        none.source_ = path + " cannot be read: " + std::strerror(errno);
        return none;
    }
    TLowPortPolicy policy;
    struct stat st {};
    std::string text;
    std::string error;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "is not a regular file";
    } else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Anyone who can change the list could take any low port.
        error = "must be owned by root and writable by root alone";
    } else if (st.st_size > static_cast<off_t>(MaxFileSize)) {
        error = "is too long";
    } else {
        text.resize(static_cast<size_t>(st.st_size));
        // One read of the whole size; a short read counts as failure instead of parsing part of
        // the list.
        const ssize_t n = ::read(fd, text.data(), text.size());
        if (n != static_cast<ssize_t>(text.size()))
            error = "cannot be read";
    }
    ::close(fd);
    // An empty file parses to an empty set and is still reported as the source.
    if (error.empty() && policy.Parse(text, error)) {
        policy.source_ = path;
        return policy;
    }
    TLowPortPolicy none;
    none.source_ = path + " " + error + "; no low port is allowed";
    return none;
}

bool TLowPortPolicy::Parse(const std::string &text, std::string &error)
{
    allowed_.reset();
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {
            const size_t end = text.find('\n', i);
            // Stops at the newline, not past it; the next pass skips the newline as a separator.
            i = end == std::string::npos ? text.size() : end;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::strchr(" \t\r\n,#", text[end]) == nullptr)
            ++end;
        const std::string entry = text.substr(i, end - i);
        i = end;
        const size_t dash = entry.find('-');
        uint16_t first = 0, last = 0;
        // A bare port is parsed twice, into first and last, so it becomes a one-port range. With a
        // dash, any text after a second dash fails the digit check.
        const bool ok = dash == std::string::npos
                            ? ParsePort(entry, first) && ParsePort(entry, last)
                            : ParsePort(entry.substr(0, dash), first) && ParsePort(entry.substr(dash + 1), last);
        if (!ok || first > last) {
            // Clears the ports that earlier entries set, so a bad entry allows nothing at all, not
            // the part of the list before it.
            allowed_.reset();
            error = "has a bad entry \"" + entry.substr(0, 32) + "\" (ports 1-1023 or ranges like 60-62)";
            return false;
        }
        for (unsigned port = first; port <= last; ++port)
            allowed_.set(port);
    }
    return true;
}

std::string TLowPortPolicy::List() const
{
    std::string list;
    for (unsigned port = 1; port < FirstUnprivileged; ++port) {
        if (!allowed_.test(port))
            continue;
        if (!list.empty())
            list += ", ";
        list += std::to_string(port);
    }
    return list.empty() ? "none" : list;
}
