#pragma once

#include <string>
#include <thread>

// What the program asks of the system about itself: where its binary is, how
// many files it may hold open, how its threads are scheduled.
class ThisProcess {
public:
    // The full path of the running binary; empty when it cannot be found. A
    // binary replaced while running still gives its path.
    static std::string ExecutablePath();

    // Raises the soft limit on open files to the hard one; a refusal is named
    // on standard error and the program goes on with the old limit.
    static void RaiseOpenFileLimit();

    // Before the application object exists: when the process runs in secure
    // mode (it was given capabilities by its file), forgets the environment
    // variables through which Qt would load plug-ins, styles, themes and input
    // methods a user chose.
    static void ClearPluginEnvironmentIfSecure();
    // Drops every capability for good (effective, permitted, inheritable,
    // ambient), so neither this process nor what it starts holds any; false
    // when the kernel refuses, and the program must not go on.
    static bool DropCapabilities();

    // Moves thread to the idle scheduling class, or back to the normal one.
    // The normal class has no static priorities, so only idle is distinct; a
    // refusal (no privilege) keeps the current class.
    static void SetThreadIdle(std::thread &thread, bool idle);
};
