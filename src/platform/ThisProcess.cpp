#include "platform/ThisProcess.h"

#include <array>
#include <cstdio>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

std::string ThisProcess::ExecutablePath()
{
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    std::string path = n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
    // A replaced binary reads as "name (deleted)".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

void ThisProcess::RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::perror("harbinet: cannot raise the open-file limit");
}

void ThisProcess::SetThreadIdle(std::thread &thread, bool idle)
{
    sched_param param{};
    pthread_setschedparam(thread.native_handle(), idle ? SCHED_IDLE : SCHED_OTHER, &param);
}
