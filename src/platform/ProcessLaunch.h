#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// Starting a program file directly: posix_spawn, never a shell, so a path
// with blanks, quotes or ';' runs exactly that file.
namespace win {

// Called on the GUI thread with the child's wait status once it has ended.
using ProcessExitHandler = std::function<void(pid_t pid, int waitStatus)>;

struct SpawnResult {
    int Error = 0; // errno value; 0 when the program was started
    pid_t Pid = -1;
};

// True for an existing regular file the current user may execute.
bool IsExecutableFile(const std::string &path);

// The first executable file called name in the directories of PATH (the
// system's default path when PATH is unset); empty when there is none or
// name holds a "/". Empty entries, which would mean the current directory,
// are skipped: a program is never picked up from wherever we were started.
std::string FindProgramOnPath(const std::string &name);

// Starts file with argv = { file, args... } in workingDir (the current directory
// when empty), with default signal dispositions and no inherited descriptors
// beyond 0-2. Every child is reaped when it ends, so none lingers as a zombie;
// onExit, when given, learns of the end. Must run on the GUI thread.
SpawnResult SpawnProgram(const std::string &file, const std::string &workingDir,
                         const std::vector<std::string> &args = {}, ProcessExitHandler onExit = {});

// Number of started children that have not been reaped yet.
int RunningChildren();

} // namespace win
