#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

class QSocketNotifier;

// Turns the signals that ask the program to end (SIGTERM, SIGINT, SIGHUP by
// default) into a call on the GUI thread, through a self-pipe watched by the
// event loop, so the program can end the way its Exit button does. A second
// such signal that arrives before the first was handled (the event loop is
// stuck) ends the process at once with the signal's default action.
// One instance at a time; destroying it puts the previous handlers back.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::vector<int> signalNumbers = DefaultSignals(), QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    static std::vector<int> DefaultSignals();
    // The system's description of a signal ("Terminated" for SIGTERM).
    static std::string SignalName(int signalNumber);

    // Called on the GUI thread with the signal number, once per signal received.
    std::function<void(int signalNumber)> OnSignal;

private:
    void Drain();

    struct Saved;
    std::vector<int> signals_;
    std::vector<std::unique_ptr<Saved>> previous_;
    int readFd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};
