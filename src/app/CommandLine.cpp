#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#ifndef HARBINET_VERSION
#define HARBINET_VERSION "unknown"
#endif

namespace {

const char *const Description = "Port-scan detector: listens on TCP port 6 (and, on command, on monitor and fake\n"
                                "ports) and reports every connection as a port scan.";

struct TOptions {
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
    QCommandLineOption Version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    QCommandLineOption ConfigDir{QStringLiteral("config-dir"),
                                 QStringLiteral("Keep the settings file in <dir> instead of "
                                                "$XDG_CONFIG_HOME/harbinet."),
                                 QStringLiteral("dir")};
    QCommandLineOption Minimized{QStringLiteral("minimized"),
                                 QStringLiteral("Start with the main window hidden; Ctrl+Alt+P or a "
                                                "notification brings it back.")};
    QCommandLineOption Headless{QStringLiteral("headless"),
                                QStringLiteral("Run without windows on the screen, even with a display; "
                                               "the log goes to standard output.")};
    QCommandLineOption NoSensor{QStringLiteral("no-sensor"),
                                QStringLiteral("Leave the packet sensor off: scans that never complete a "
                                               "connection go unseen.")};
    QCommandLineOption StartAtLogin{QStringLiteral("start-at-login"),
                                    QStringLiteral("on: start this program hidden at each login of this user "
                                                   "(with the --config-dir given); off: no longer. Then exit."),
                                    QStringLiteral("on|off")};
    // Qt's own choice of platform plug-in and display stay usable.
    QCommandLineOption Platform{QStringLiteral("platform"), QStringLiteral("Qt platform plug-in."),
                                QStringLiteral("name")};
    QCommandLineOption Display{QStringLiteral("display"), QStringLiteral("X display."), QStringLiteral("display")};

    TOptions()
    {
        Platform.setFlags(QCommandLineOption::HiddenFromHelp);
        Display.setFlags(QCommandLineOption::HiddenFromHelp);
    }

    void AddTo(QCommandLineParser &parser) const
    {
        parser.setApplicationDescription(QString::fromLatin1(Description));
        // "-platform xcb", the toolkit's spelling, keeps working.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({Help, Version, ConfigDir, Minimized, Headless, NoSensor, StartAtLogin, Platform, Display});
    }
};

TCommandLine Failed(const QString &message)
{
    TCommandLine result;
    result.Exit = true;
    result.ExitCode = TCommandLine::UsageError;
    result.Error = QStringLiteral("harbinet: ") + message + QStringLiteral("\nTry 'harbinet --help'.\n");
    return result;
}

} // namespace

QString TCommandLine::HelpText()
{
    const TOptions options;
    QCommandLineParser parser;
    options.AddTo(parser);
    // Without an application object the parser cannot name the program.
    QString text = parser.helpText();
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: harbinet [options]") + text.mid(firstLineEnd);
}

QString TCommandLine::VersionText()
{
    return QStringLiteral("harbinet " HARBINET_VERSION);
}

TCommandLine TCommandLine::Parse(const QStringList &arguments)
{
    const TOptions options;
    QCommandLineParser parser;
    options.AddTo(parser);
    if (!parser.parse(arguments))
        return Failed(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return Failed(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    TCommandLine result;
    if (parser.isSet(options.Help)) {
        result.Exit = true;
        result.Output = HelpText();
        return result;
    }
    if (parser.isSet(options.Version)) {
        result.Exit = true;
        result.Output = VersionText() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(options.ConfigDir)) {
        const QString dir = parser.value(options.ConfigDir);
        if (dir.isEmpty())
            return Failed(QStringLiteral("--config-dir needs a folder"));
        const QFileInfo info(dir);
        if (info.exists() && !info.isDir())
            return Failed(QStringLiteral("--config-dir: '%1' is not a folder").arg(dir));
        result.ConfigDir = QDir::cleanPath(info.absoluteFilePath());
    }
    if (parser.isSet(options.StartAtLogin)) {
        const QString choice = parser.value(options.StartAtLogin);
        if (choice != QLatin1String("on") && choice != QLatin1String("off"))
            return Failed(QStringLiteral("--start-at-login takes on or off, not '%1'").arg(choice));
        result.StartAtLogin = choice;
    }
    result.Minimized = parser.isSet(options.Minimized);
    result.Headless = parser.isSet(options.Headless);
    result.NoSensor = parser.isSet(options.NoSensor);
    if (result.Headless && parser.isSet(options.Platform))
        return Failed(QStringLiteral("--headless and -platform choose the platform twice"));
    return result;
}

TCommandLine TCommandLine::Parse(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return Parse(arguments);
}
