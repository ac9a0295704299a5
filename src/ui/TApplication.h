#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "ui/TForm.h"

class QApplication;

// The application object: title, help file, main form, the message loop and the
// exception display. It installs its exception box into the application core's
// hook; while such a box is open, further exception texts are routed instead
// of opening more boxes.
class TApplication : public QObject {
    Q_OBJECT
public:
    // Creates the Qt application (choosing the Qt platform plugin first).
    TApplication(int &argc, char **argv);
    // Wraps a Qt application that already exists (tests).
    TApplication();
    ~TApplication() override;

    // With DISPLAY set and no Qt platform plugin chosen, use X11 (also under XWayland) so
    // system-wide hot keys work; with no display at all, the offscreen plugin.
    static void ChoosePlatform(int argc, char **argv);

    QString Title() const { return title_; }
    void SetTitle(const QString &title) { title_ = title; }
    QString HelpFile() const { return helpFile_; }
    void SetHelpFile(const QString &path) { helpFile_ = path; }
    // Opens the help file with the desktop's default handler; false if it could not.
    bool HelpContents();

    // Creates a form owned by the application; the first form created becomes
    // the main form. Forms are destroyed in reverse order of creation.
    template <class T> T *CreateForm(T *&reference)
    {
        reference = new T(nullptr);
        AddForm(reference);
        return reference;
    }
    void AddForm(TForm *form);
    TForm *MainForm() const { return mainForm_; }

    // Shows the main form (unless ShowMainForm is false) and runs the message
    // loop until Terminate.
    void Run();
    bool ShowMainForm = true;
    void Terminate();
    bool Terminated() const;
    void ProcessMessages();
    void HandleMessage();

    void Minimize();
    void Restore();
    bool IsIconic() const;

    // The exception display installed into the application core's hook.
    void HandleException(QObject *sender, const std::exception &e);
    // peer: the text was caused by a remote peer (see IsPeerRaised).
    void ShowException(const QString &text, bool peer = false);

    // Tells the texts a remote peer caused from the others. Such a text raised
    // within PeerQuietPeriod of the last box being answered is routed like one
    // raised while a box is open, so no peer can keep a modal box over the
    // windows by repeating its fault.
    std::function<bool(QObject *sender, const std::exception &e)> IsPeerRaised;
    static constexpr std::chrono::milliseconds PeerQuietPeriod{30000};
    // The clock the quiet period is measured with (tests step it).
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    void SetClock(TClock clock) { clock_ = std::move(clock); }

    // Where exception texts go while an exception box is open; without a
    // handler they are kept in RoutedExceptions().
    std::function<void(const QString &text)> OnExceptionRouted;
    QStringList RoutedExceptions() const { return routed_; }
    void ClearRoutedExceptions() { routed_.clear(); }
    bool ExceptionBoxOpen() const { return boxOpen_; }

    // Shows one box (modal, returns when answered). Replaceable so tests can
    // see and answer boxes; an empty presenter restores the real one.
    using BoxPresenter = std::function<void(const QString &title, const QString &text)>;
    void SetExceptionBoxPresenter(BoxPresenter presenter) { presenter_ = std::move(presenter); }

private:
    void Init();
    void PresentBox(const QString &text);
    void Route(const QString &text);
    std::chrono::steady_clock::time_point Now() const;

    std::unique_ptr<QApplication> ownedApp_;
    QString title_;
    QString helpFile_;
    QPointer<TForm> mainForm_;
    std::vector<QPointer<TForm>> forms_;
    QStringList routed_;
    BoxPresenter presenter_;
    bool boxOpen_ = false;
    TClock clock_;
    std::optional<std::chrono::steady_clock::time_point> lastBoxAnswered_;
};

// The one application object, null while none exists.
extern TApplication *Application;
