/*
 * Small helpers about the running process. They read the binary's path from /proc/self/exe, raise
 * the open-file soft limit, and set a thread's scheduling class. Two more serve a process started
 * in secure mode: one clears the environment variables Qt uses to find plug-ins, and one drops
 * every capability. The helpers share no state. ClearPluginEnvironmentIfSecure has to run before
 * the application object reads the environment.
 */
#include "platform/ThisProcess.h"

#include <array>
#include <cstdio>

#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <sys/auxv.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "helper/Capabilities.h"

std::string ThisProcess::ExecutablePath()
{
    std::array<char, 4096> buf{};
    // readlink adds no terminating zero; the length comes from n instead, and one byte is kept
    // spare.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // If readlink fails or returns nothing, the result is an empty path.
    std::string path = n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
    // A replaced binary reads as "name (deleted)".
    const std::string deleted = " (deleted)";
    // "/opt/app/bin/x (deleted)" becomes "/opt/app/bin/x". A path that is exactly " (deleted)" is
    // not shorter than the suffix, so it is kept as it is.
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

void ThisProcess::RaiseOpenFileLimit()
{
    rlimit limit{};
    // Nothing is done when the limits cannot be read or the soft limit already equals the hard
    // one.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::perror("harbinet: cannot raise the open-file limit");
}

void ThisProcess::SetThreadIdle(std::thread &thread, bool idle)
{
    sched_param param{};
    // Both classes take a static priority of zero, so a zeroed param fits either. The return value
    // is ignored, so a refusal leaves the class as it was.
    pthread_setschedparam(thread.native_handle(), idle ? SCHED_IDLE : SCHED_OTHER, &param);
}

void ThisProcess::ClearPluginEnvironmentIfSecure()
{
    // AT_SECURE is non-zero when the kernel started the process in secure mode, for example with
    // file capabilities. Otherwise the environment is left untouched.
    if (::getauxval(AT_SECURE) == 0)
        return;
    // Every variable through which Qt finds code to load, and the platform
    // plug-in's options.
    static const char *const names[] = {"QT_PLUGIN_PATH",
                                        "QT_QPA_PLATFORM_PLUGIN_PATH",
                                        "QT_QPA_PLATFORMTHEME",
                                        "QT_QPA_GENERIC_PLUGINS",
                                        "QT_STYLE_OVERRIDE",
                                        "QT_IM_MODULE",
                                        "QT_IM_MODULES",
                                        "QT_XCB_GL_INTEGRATION",
                                        "QT_WAYLAND_SHELL_INTEGRATION",
                                        "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
                                        "QT_WAYLAND_DECORATION",
                                        "QT_QPA_EGLFS_INTEGRATION",
                                        "QT_OPENGL",
                                        "QT_ACCESSIBILITY",
                                        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
                                        "QT_DEBUG_PLUGINS",
                                        "QT_LOGGING_CONF",
                                        "QT_QPA_FONTDIR",
                                        "QT_QPA_SYSTEM_ICON_THEME",
                                        "XDG_DATA_DIRS",
                                        "GTK_MODULES",
                                        "GTK_PATH"};
    // Unsetting a name that is not set does nothing, so every name can be cleared without checking
    // first.
    for (const char *name : names)
        ::unsetenv(name);
}

bool ThisProcess::DropCapabilities()
{
    // Success from DropAll alone is not accepted: HoldsAny checks again afterwards, and both must
    // agree.
    return Capabilities::DropAll() && !Capabilities::HoldsAny();
}
