#include "app/ProgramEnd.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "platform/LogOutput.h"
#include "platform/registry/RegistryFile.h"
#include "platform/registry/RegistryStore.h"
#include "ui/TApplication.h"
#include "net/TBasicServerSocket.h"
#include "settings/TFormStorage.h"
#include "net/TSocketBase.h"
#include "platform/TerminationSignals.h"
#include "app/Unit2.h"
#include "app/unit1.h"

namespace {

// Set while the message loop runs, so an exit() from inside it saves first.
std::atomic<bool> SaveOnExit{false};

bool Listening(TBasicServerSocket *server)
{
    const TSocketBase *socket = server ? server->Socket() : nullptr;
    return socket && socket->IsState(TSocketState::Listening);
}

} // namespace

TProgramEnd::TProgramEnd(TApplication &app) : app_(app)
{
    signals_ = std::make_unique<TerminationSignals>();
    signals_->OnSignal = [](int number) {
        std::fprintf(stderr, "harbinet: %s received; ending as Exit does.\n",
                     TerminationSignals::SignalName(number).c_str());
        std::fflush(stderr);
        EndAsExit();
    };
    if (QCoreApplication *core = QCoreApplication::instance())
        connect(core, &QCoreApplication::aboutToQuit, this, [this] { SaveAtLoopEnd(); });
}

void TProgramEnd::SaveAtLoopEnd()
{
    if (!frmPSOptions)
        return;
    TFormStorage *storage = frmPSOptions->FormStorage1;
    try {
        storage->SaveAtEnd();
    } catch (const std::exception &e) {
        exitCode_ = 1;
        // Said once: the window's own save as it goes would only fail again.
        storage->SetActive(false);
        ApplicationCore::HandleException(storage, e);
    }
}

void TProgramEnd::ArmAtLoopStart()
{
    // Once the loop runs: the windows are shown and the options were read.
    QTimer::singleShot(0, this, [this] {
        // What the save on exit uses must outlive it: objects made after an
        // exit handler is registered are destroyed before it runs.
        reg::RegistryStore::Instance();
        reg::RegistryFile::ParseCount();
        static const bool registered = std::atexit(SaveOnUnexpectedExit) == 0;
        SaveOnExit = registered;
        CheckSomethingWatched();
    });
}

TProgramEnd::~TProgramEnd()
{
    // The loop has ended the ordinary way; the windows save as they go.
    SaveOnExit = false;
}

bool TProgramEnd::Headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

bool TProgramEnd::WatchingAnything()
{
    if (!frmPS)
        return false;
    if (Listening(frmPS->sock))
        return true;
    for (QObject *child : frmPS->children()) {
        auto *server = qobject_cast<TBasicServerSocket *>(child);
        if (server && server->objectName().contains(QLatin1String("monport")) && Listening(server))
            return true;
    }
    return false;
}

void TProgramEnd::EndAsExit()
{
    if (frmPS)
        frmPS->Close();
    if (Application && !Application->Terminated())
        Application->Terminate();
}

void TProgramEnd::CheckSomethingWatched()
{
    if (!Headless() || WatchingAnything() || (AlsoWatching && AlsoWatching()))
        return;
    logout::WriteMessage(stderr, logout::Priority::Error,
                         "harbinet: port 6 is not listening and no monitor port is open; without a screen there is "
                         "nothing to watch, so the program ends.");
    exitCode_ = 1;
    app_.Terminate();
}

void TProgramEnd::SaveOnUnexpectedExit()
{
    if (!SaveOnExit.exchange(false) || !frmPSOptions)
        return;
    // The windows are never destroyed on this road, so their destruction's
    // save is made here; the display may be gone, the settings file is not.
    try {
        frmPSOptions->FormStorage1->SaveAtEnd();
        std::fprintf(stderr, "harbinet: ending without closing its windows (the display may be gone); the settings "
                             "were saved.\n");
        std::fflush(stderr);
    } catch (const std::exception &e) {
        logout::WriteMessage(stderr, logout::Priority::Error,
                             std::string("harbinet: ending without closing its windows; the settings could not be "
                                         "saved: ") +
                                 e.what());
    }
}
