#include <cstdio>
#include <memory>

#include <QFile>
#include <QString>

#include "app/CommandLine.h"
#include "app/ErrorRouting.h"
#include "app/FleetLink.h"
#include "app/HelpFile.h"
#include "app/LoginAutostart.h"
#include "platform/ConfigDirectory.h"
#include "platform/PrivilegedHelper.h"
#include "platform/SingleInstance.h"
#include "platform/ThisProcess.h"
#include "app/ProgramEnd.h"
#include "app/ScanNotifier.h"
#include "app/SensorLink.h"
#include "ui/TApplication.h"
#include "settings/TFormStorage.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/unit1.h"

namespace {

// Applies what must be settled before the application object exists; false
// when the program should end at once with the command line's exit code.
bool ApplyCommandLine(const TCommandLine &line)
{
    if (line.Exit) {
        std::fputs(line.Output.toLocal8Bit().constData(), stdout);
        std::fputs(line.Error.toLocal8Bit().constData(), stderr);
        return false;
    }
    if (line.Headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!line.ConfigDir.isEmpty())
        reg::SetConfigDirectory(QFile::encodeName(line.ConfigDir).toStdString());
    return true;
}

// --start-at-login on|off: the user's own login entry, then the end.
int ChangeStartAtLogin(const TCommandLine &line)
{
    std::string error;
    const bool on = line.StartAtLogin == QLatin1String("on");
    const bool done = on ? TLoginAutostart::Enable(ThisProcess::ExecutablePath(),
                                                   QFile::encodeName(line.ConfigDir).toStdString(), error)
                         : TLoginAutostart::Disable(error);
    if (!done) {
        std::fprintf(stderr, "harbinet: %s\n", error.c_str());
        return 1;
    }
    std::printf("harbinet: %s %s\n", on ? "starts at login:" : "no longer starts at login; removed",
                TLoginAutostart::EntryPath().c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const TCommandLine line = TCommandLine::Parse(argc, argv);
    if (!ApplyCommandLine(line))
        return line.ExitCode;
    if (!line.StartAtLogin.isEmpty())
        return ChangeStartAtLogin(line);
    // One detector per user and settings folder: a second start brings the
    // running one's window forward and ends.
    SingleInstance instance(reg::ConfigDirectory());
    if (!instance.Acquire()) {
        const bool shown = instance.AskToShow();
        std::printf("harbinet: already running with the settings in %s; %s\n", reg::ConfigDirectory().c_str(),
                    shown ? "its window was brought forward" : "it did not answer");
        return 0;
    }
    if (!instance.Problem().empty())
        std::fprintf(stderr, "harbinet: %s; a second start will not be recognised\n", instance.Problem().c_str());
    // Every listener and every held connection is a descriptor; long monitor
    // lists and many scanners need more than the usual soft limit of 1024.
    ThisProcess::RaiseOpenFileLimit();
    // Before anything can load a plug-in: the privileged helper gets what
    // capabilities this process was given, and this process keeps none, so
    // no code a user chooses (a style, a theme, an input method) runs with
    // them, and nothing it starts inherits them.
    ThisProcess::ClearPluginEnvironmentIfSecure();
    PrivilegedHelper::Instance().Start(PrivilegedHelper::DefaultPath());
    if (!ThisProcess::DropCapabilities()) {
        std::fputs("harbinet: cannot drop its capabilities; not starting\n", stderr);
        return 1;
    }
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Harbinet"));
    app.SetHelpFile(DefaultHelpFile());
    InstallErrorRouting(app);
    // Signals (from here on), a lost display and a screenless run that watches nothing.
    TProgramEnd end(app);
    // JSON lines, the syslog collector and the metrics, before the first line.
    TFleetLink fleet;
    if (QString error; !fleet.Start(line, error)) {
        std::fprintf(stderr, "harbinet: %s\n", error.toLocal8Bit().constData());
        return TCommandLine::UsageError;
    }
    app.CreateForm(frmPS);
    app.CreateForm(frmPSTime);
    app.CreateForm(frmPSOptions);
    app.CreateForm(frmPSConsole);
    app.CreateForm(frmPSAbout);
    if (line.Minimized) {
        app.ShowMainForm = false;
        // Showing the main window would read the stored options; a hidden
        // start reads them here so the first scan already uses them.
        frmPSOptions->FormStorage1->RestoreSettings();
    }
    // Scans while the window is out of view reach the desktop; a headless
    // run has no desktop to tell.
    std::unique_ptr<TScanNotifier> notifier;
    if (!line.Headless) {
        notifier = std::make_unique<TScanNotifier>(QDBusConnection::sessionBus());
        notifier->Attach(frmPS);
    }
    // The packet sensor; stopped before the windows go.
    TSensorLink sensor;
    sensor.ReportProbes = line.ReportProbes;
    fleet.WatchSensor(sensor);
    if (line.NoSensor || instance.AcquireSensor())
        sensor.Start(line.NoSensor);
    else
        AddConsoleLine("Stealth-scan detection is off: another Harbinet of this user runs the packet sensor here");
    // Later starts bring the window forward as the hot key does.
    instance.Listen([] {
        if (frmPS)
            frmPS->shkHotKey(nullptr, 0);
    });
    end.AlsoWatching = [&sensor] { return sensor.Sensor() != nullptr; };
    end.ArmAtLoopStart();
    app.Run();
    return end.ExitCode();
}
