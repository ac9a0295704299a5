#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// Owns one open file descriptor and closes it when it goes out of scope. Reads
// and writes carry on after an interrupted call.
class FileDescriptor {
public:
    // Takes over fd; a negative value owns nothing (a failed open).
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Closes what it owns and takes over fd.
    void Reset(int fd = -1);
    // Gives up ownership: the caller closes the descriptor.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Reads from the current offset into text (replacing it) until the end of
    // the file or until more than limit bytes are held; false with errno set
    // on a read error.
    bool ReadAll(std::string &text, std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
    // False with errno set when not all of text could be written.
    bool WriteAll(std::string_view text) const;

private:
    int fd_;
};
