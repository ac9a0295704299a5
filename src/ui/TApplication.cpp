#include "ui/TApplication.h"

#include <cstdio>

#include <QApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include "platform/ApplicationCore.h"
#include "platform/LogOutput.h"
#include "ui/Shell.h"
#include "ui/TForm.h"
#include "ui/TScreen.h"

TApplication *Application = nullptr;

namespace {

bool NoOneCanAnswer()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Standard error is for the program's own error texts. The toolkit's notes on
// what the Qt platform plugin lacks (no runtime directory, no stacking order when
// headless, ...) stay off it; QT_LOGGING_RULES, read after these rules, shows
// them again (QT_LOGGING_RULES='*.warning=true' when looking into a problem).
void QuietToolkitNotes()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
}

// DISPLAY names an X server that could not be reached: the program runs on,
// without windows, but not silently (the toolkit's own note is quieted).
void SayDisplayUnreachable()
{
    logout::WriteMessage(stderr, logout::Priority::Warning,
                         "harbinet: cannot reach the display " + qgetenv("DISPLAY").toStdString() +
                             " (DISPLAY); running without windows, as with --headless. The log goes to standard "
                             "output.");
}

} // namespace

void TApplication::ChoosePlatform(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    else if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

TApplication::TApplication(int &argc, char **argv)
{
    ChoosePlatform(argc, argv);
    // Only the fall-back we chose is ours to explain; a user's own choice stands.
    const bool fallBack = qgetenv("QT_QPA_PLATFORM") == "xcb;offscreen";
    QuietToolkitNotes();
    ownedApp_ = std::make_unique<QApplication>(argc, argv);
    if (fallBack && NoOneCanAnswer())
        SayDisplayUnreachable();
    Init();
}

TApplication::TApplication()
{
    Init();
}

void TApplication::Init()
{
    Application = this;
    ApplicationCore::SetTerminated(false);
    // Hiding every window (the Hide button) must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    title_ = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    ApplicationCore::SetExceptionHandler(
        [this](QObject *sender, const std::exception &e) { HandleException(sender, e); });
}

TApplication::~TApplication()
{
    // Every form goes before the application object, newest first.
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) {
        if (TForm *form = it->data()) {
            form->BeforeDestruction();
            delete form;
        }
    }
    forms_.clear();
    for (;;) {
        const auto &all = TScreen::Forms();
        auto it = std::find_if(all.rbegin(), all.rend(), [](TForm *f) { return f->parent() == nullptr; });
        if (it == all.rend())
            break;
        TForm *form = *it;
        form->BeforeDestruction();
        delete form;
    }
    ApplicationCore::SetExceptionHandler({});
    if (Application == this)
        Application = nullptr;
    ownedApp_.reset();
}

bool TApplication::HelpContents()
{
    if (helpFile_.isEmpty())
        return false;
    return win::OpenDocument(QUrl::fromLocalFile(QFileInfo(helpFile_).absoluteFilePath()));
}

void TApplication::AddForm(TForm *form)
{
    forms_.emplace_back(form);
    if (!mainForm_)
        mainForm_ = form;
}

void TApplication::Run()
{
    if (mainForm_ && ShowMainForm && !Terminated()) {
        if (mainForm_->WindowState() == TWindowState::wsMinimized)
            mainForm_->showMinimized();
        else
            mainForm_->Show();
    }
    if (!Terminated())
        QCoreApplication::exec();
}

void TApplication::Terminate()
{
    ApplicationCore::SetTerminated(true);
    // Outside any loop Qt would remember the exit and refuse every later loop;
    // Run() checks the flag before it starts one.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

bool TApplication::Terminated() const
{
    return ApplicationCore::Terminated();
}

void TApplication::ProcessMessages()
{
    ApplicationCore::ProcessMessages();
}

void TApplication::HandleMessage()
{
    ApplicationCore::HandleMessage();
}

void TApplication::Minimize()
{
    if (mainForm_)
        mainForm_->SetWindowState(TWindowState::wsMinimized);
}

void TApplication::Restore()
{
    if (mainForm_)
        mainForm_->SetWindowState(TWindowState::wsNormal);
}

bool TApplication::IsIconic() const
{
    return mainForm_ && mainForm_->WindowState() == TWindowState::wsMinimized;
}

void TApplication::HandleException(QObject *sender, const std::exception &e)
{
    ShowException(QString::fromUtf8(e.what()), IsPeerRaised && IsPeerRaised(sender, e));
}

std::chrono::steady_clock::time_point TApplication::Now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TApplication::Route(const QString &text)
{
    if (OnExceptionRouted)
        OnExceptionRouted(text);
    else
        routed_.append(text);
}

void TApplication::ShowException(const QString &text, bool peer)
{
    // One box at a time: a flood of errors must not stack up dialogs.
    if (boxOpen_) {
        Route(text);
        return;
    }
    if (peer && lastBoxAnswered_ && Now() - *lastBoxAnswered_ < PeerQuietPeriod) {
        Route(text);
        return;
    }
    boxOpen_ = true;
    struct Reset {
        TApplication &App;
        ~Reset()
        {
            App.boxOpen_ = false;
            App.lastBoxAnswered_ = App.Now();
        }
    } reset{*this};
    PresentBox(text);
}

void TApplication::PresentBox(const QString &text)
{
    if (presenter_) {
        presenter_(title_, text);
        return;
    }
    if (NoOneCanAnswer()) {
        logout::WriteMessage(stderr, logout::Priority::Error, text.toLocal8Bit().toStdString());
        return;
    }
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok);
    box.exec();
}
