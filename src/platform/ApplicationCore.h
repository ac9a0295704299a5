#pragma once

#include <exception>
#include <functional>
#include <utility>

#include <QPointer>

class QObject;

// The GUI-free heart of the application object: the message pump, the blocking
// wait, the terminating flag and the replaceable exception handler.
class ApplicationCore {
public:
    using ExceptionHandler = std::function<void(QObject *sender, const std::exception &e)>;

    // Handles everything pending and returns at once.
    static void ProcessMessages();
    // Blocks until at least one event arrives, then handles what is pending.
    // Returns at once when Terminated is set.
    static void HandleMessage();

    static bool Terminated();
    // Setting the flag wakes any blocking wait so it notices at once.
    static void SetTerminated(bool value);

    // Routes an exception to the installed handler (standard error by default).
    static void HandleException(QObject *sender, const std::exception &e);
    // Installs a handler; an empty one restores the default.
    static void SetExceptionHandler(ExceptionHandler handler);

    // Runs f; any exception goes to HandleException instead of unwinding into Qt.
    template <class F> static void Guard(QObject *sender, F &&f)
    {
        GuardNaming([sender] { return sender; }, std::forward<F>(f));
    }
    // The same when f may free the sender: it is named only if it still
    // exists once f has run.
    template <class F> static void Guard(const QPointer<QObject> &sender, F &&f)
    {
        GuardNaming([&sender] { return sender.data(); }, std::forward<F>(f));
    }

private:
    // senderNow() is asked only after f has raised.
    template <class S, class F> static void GuardNaming(const S &senderNow, F &&f)
    {
        try {
            f();
        } catch (const std::exception &e) {
            HandleException(senderNow(), e);
        } catch (...) {
            HandleUnknownException(senderNow());
        }
    }
    static void HandleUnknownException(QObject *sender);
};
