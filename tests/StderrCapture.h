/*
 * Redirects file descriptor 2 to a temporary file for the object's lifetime and restores the saved
 * descriptor on destruction; Text flushes stderr, rewinds and returns everything written so far.
 */
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

// Captures what the code under test writes to standard error.
class StderrCapture {
public:
    StderrCapture()
    {
        // Flushed first, so that text buffered before the capture reaches the real stderr rather
        // than the file.
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string Text()
    {
        std::fflush(stderr);
        std::string out;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            out.append(buf, n);
        return out;
    }

private:
    int saved_ = -1;
    FILE *file_ = nullptr;
};
