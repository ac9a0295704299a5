#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

// Captures what the code under test writes to standard error.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        FSaved = ::dup(2);
        FFile = std::tmpfile();
        ::dup2(::fileno(FFile), 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(FSaved, 2);
        ::close(FSaved);
        std::fclose(FFile);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string Text()
    {
        std::fflush(stderr);
        std::string out;
        std::rewind(FFile);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, FFile)) > 0)
            out.append(buf, n);
        return out;
    }

private:
    int FSaved = -1;
    FILE *FFile = nullptr;
};
