#pragma once

#include <functional>
#include <memory>

#include <QObject>

class TApplication;
class TerminationSignals;

// How the program ends. A termination signal (SIGTERM, SIGINT, SIGHUP) ends
// it as Exit does. When the message loop ends the settings are saved, before
// the windows go, so that a save that fails is said once, clearly, and ends
// the program with status 1 rather than 0. When the toolkit ends the process
// on its own (the display connection is lost), the settings are saved on the
// way out. A run without a screen that watches nothing (port 6 does not
// listen, no monitor port is open and no other watcher runs) ends at once
// with status 1, since nobody could notice it idling.
// Create it early: signals are caught from then on.
class TProgramEnd : public QObject {
    Q_OBJECT
public:
    explicit TProgramEnd(TApplication &app);
    ~TProgramEnd() override;

    // Watchers besides the listeners (the packet sensor): while one says
    // true, a screenless run has something to watch.
    std::function<bool()> AlsoWatching;

    // Call right before the message loop runs: once it runs, the save on an
    // unexpected exit is armed and a screenless run is checked for something
    // to watch.
    void ArmAtLoopStart();

    // The status the program should end with.
    int ExitCode() const { return exitCode_; }

    // True when port 6 or at least one monitor port listens.
    static bool WatchingAnything();
    // Qt's screenless platform plug-ins, where no one could answer a window.
    static bool Headless();

    // Ends the program as the Exit button does.
    static void EndAsExit();

private:
    void CheckSomethingWatched();
    void SaveAtLoopEnd();
    static void SaveOnUnexpectedExit();

    TApplication &app_;
    std::unique_ptr<TerminationSignals> signals_;
    int exitCode_ = 0;
};
