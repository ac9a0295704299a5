/*
 * Owns one POSIX descriptor, closing it when it is replaced or destroyed, and reads or writes it
 * whole, retrying interrupted calls.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>

#include <unistd.h>

void FileDescriptor::Reset(int fd)
{
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileDescriptor::ReadAll(std::string &text, std::size_t limit) const
{
    text.clear();
    char buf[65536];
    // The limit is checked only before each read, so text can pass it by up to one buffer. With
    // limit 10, a first read of 100 bytes returns true with all 100 held.
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool FileDescriptor::WriteAll(std::string_view text) const
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
