/*
 * Turns the program's arguments into a TCommandLine without an application object. Each entry
 * point builds a fresh TOptions and registers it on a new QCommandLineParser through AddTo, so the
 * help text and parsing see the same options. Parse checks the options in a fixed order and
 * returns at the first problem through Failed, which marks the result to exit with UsageError.
 * --help and --version return early with their text in Output. Values that pass are kept as the
 * text the user gave; the syslog and metrics values are only checked here, by their own parsers.
 */
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include "events/TMetricsServer.h"
#include "events/TSyslogTarget.h"

#ifndef HARBINET_VERSION
// Builds that define no HARBINET_VERSION still compile, and VersionText then reports "harbinet
// unknown".
#define HARBINET_VERSION "unknown"
#endif

namespace {

// Becomes the description paragraph of the help text; AddTo reads it with fromLatin1, so it must
// stay plain ASCII.
const char *const Description = "Port-scan detector: listens on TCP port 6 (and, on command, on monitor and fake\n"
                                "ports) and reports every connection as a port scan.";

// Every option the program accepts, built the same way for Parse and HelpText, so the help always
// lists what Parse accepts.
struct TOptions {
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
    QCommandLineOption Version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    // The third argument makes the option take a value, named <dir> in the help text.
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
    // Parse accepts only "on" or "off" here and fails on anything else.
    QCommandLineOption StartAtLogin{QStringLiteral("start-at-login"),
                                    QStringLiteral("on: start this program hidden at each login of this user "
                                                   "(with the --config-dir given); off: no longer. Then exit."),
                                    QStringLiteral("on|off")};
    QCommandLineOption LogFormat{QStringLiteral("log-format"),
                                 QStringLiteral("text (the default) or json: one JSON object per event on "
                                                "standard output."),
                                 QStringLiteral("text|json")};
    QCommandLineOption SyslogServer{QStringLiteral("syslog-server"),
                                    QStringLiteral("Send every event to this syslog collector (RFC 5424 over "
                                                   "TCP; tls://HOST for TLS, port 6514)."),
                                    QStringLiteral("host[:port]")};
    QCommandLineOption SyslogCa{QStringLiteral("syslog-ca"),
                                QStringLiteral("Check a TLS collector's certificate against the certificates "
                                               "in <file> instead of the system's."),
                                QStringLiteral("file")};
    QCommandLineOption MetricsListen{QStringLiteral("metrics-listen"),
                                     QStringLiteral("Serve Prometheus metrics at http://<addr:port>/metrics."),
                                     QStringLiteral("addr:port")};
    // A plain flag; Parse rejects it together with --no-sensor.
    QCommandLineOption ReportProbes{QStringLiteral("report-probes"),
                                    QStringLiteral("Every 10 s, also send the sources that touched this machine "
                                                   "without reaching the scan threshold (to the collector and the "
                                                   "JSON lines), so sweeps across many machines can be found.")};
    // Qt's own choice of platform plug-in and display stay usable.
    QCommandLineOption Platform{QStringLiteral("platform"), QStringLiteral("Qt platform plug-in."),
                                QStringLiteral("name")};
    // Registered so that Qt's own display argument is not rejected as unknown; this file never
    // reads its value.
    QCommandLineOption Display{QStringLiteral("display"), QStringLiteral("X display."), QStringLiteral("display")};

    // Platform and Display are left out of --help but still parse.
    TOptions()
    {
        Platform.setFlags(QCommandLineOption::HiddenFromHelp);
        Display.setFlags(QCommandLineOption::HiddenFromHelp);
    }

    // The order of registration is also the order of the options in the help text.
    void AddTo(QCommandLineParser &parser) const
    {
        parser.setApplicationDescription(QString::fromLatin1(Description));
        // "-platform xcb", the toolkit's spelling, keeps working.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({Help, Version, ConfigDir, Minimized, Headless, NoSensor, StartAtLogin, LogFormat,
                           SyslogServer, SyslogCa, MetricsListen, ReportProbes, Platform, Display});
    }
};

// Builds a result that ends the program with exit code 2 and an empty Output. For the message
// "unexpected argument 'x'", Error becomes "harbinet: unexpected argument 'x'", a newline, "Try
// 'harbinet --help'." and a final newline.
TCommandLine Failed(const QString &message)
{
    TCommandLine result;
    result.Exit = true;
    result.ExitCode = TCommandLine::UsageError;
    result.Error = QStringLiteral("harbinet: ") + message + QStringLiteral("\nTry 'harbinet --help'.\n");
    return result;
}

} // namespace

// Uses a parser of its own, so the text is the same whether --help asked for it or another caller
// did.
QString TCommandLine::HelpText()
{
    const TOptions options;
    QCommandLineParser parser;
    options.AddTo(parser);
    // Without an application object the parser cannot name the program.
    QString text = parser.helpText();
    // The parser's first line is its own usage line; everything from its first newline on is kept
    // and that line is replaced.
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: harbinet [options]") + text.mid(firstLineEnd);
}

QString TCommandLine::VersionText()
{
    // Adjacent string literals join at compile time, so HARBINET_VERSION must be a string literal.
    return QStringLiteral("harbinet " HARBINET_VERSION);
}

// QCommandLineParser takes the first argument as the program name, so arguments must start with
// it.
TCommandLine TCommandLine::Parse(const QStringList &arguments)
{
    const TOptions options;
    QCommandLineParser parser;
    options.AddTo(parser);
    // Unknown options and options missing their value fail here with the parser's own message.
    if (!parser.parse(arguments))
        return Failed(parser.errorText());
    // Only the first stray argument is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return Failed(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    TCommandLine result;
    // Help is checked before everything else: "harbinet --help --log-format=xml" prints the help
    // and exits with 0, since ExitCode keeps its default.
    if (parser.isSet(options.Help)) {
        result.Exit = true;
        result.Output = HelpText();
        return result;
    }
    if (parser.isSet(options.Version)) {
        result.Exit = true;
        // VersionText has no line end of its own.
        result.Output = VersionText() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(options.ConfigDir)) {
        const QString dir = parser.value(options.ConfigDir);
        // "--config-dir=" reaches this point with an empty value.
        if (dir.isEmpty())
            return Failed(QStringLiteral("--config-dir needs a folder"));
        // A folder that does not exist yet is accepted; only an existing non-folder fails.
        const QFileInfo info(dir);
        if (info.exists() && !info.isDir())
            return Failed(QStringLiteral("--config-dir: '%1' is not a folder").arg(dir));
        // Relative paths are made absolute against the current folder and cleaned: "cfg/../conf"
        // run from /home/u becomes "/home/u/conf".
        result.ConfigDir = QDir::cleanPath(info.absoluteFilePath());
    }
    if (parser.isSet(options.StartAtLogin)) {
        const QString choice = parser.value(options.StartAtLogin);
        if (choice != QLatin1String("on") && choice != QLatin1String("off"))
            return Failed(QStringLiteral("--start-at-login takes on or off, not '%1'").arg(choice));
        // Parse only records the choice; nothing here writes or removes a login entry.
        result.StartAtLogin = choice;
    }
    if (parser.isSet(options.LogFormat)) {
        const QString format = parser.value(options.LogFormat);
        if (format != QLatin1String("text") && format != QLatin1String("json"))
            return Failed(QStringLiteral("--log-format takes text or json, not '%1'").arg(format));
        // Only "json" sets JsonLog; "text" leaves the default false.
        result.JsonLog = format == QLatin1String("json");
    }
    // Filled by the syslog or metrics parser that fails and copied into the message.
    QString error;
    if (parser.isSet(options.SyslogServer)) {
        // The target is parsed only to validate it; the raw text is kept in SyslogServer.
        TSyslogTarget target;
        if (!TSyslogTarget::Parse(parser.value(options.SyslogServer), target, error))
            return Failed(QStringLiteral("--syslog-server: ") + error);
        result.SyslogServer = parser.value(options.SyslogServer);
    }
    if (parser.isSet(options.SyslogCa)) {
        result.SyslogCa = parser.value(options.SyslogCa);
        // The file must exist as a regular file now; its certificates are not read here.
        if (!QFileInfo(result.SyslogCa).isFile())
            return Failed(QStringLiteral("--syslog-ca: '%1' is not a file").arg(result.SyslogCa));
    }
    if (parser.isSet(options.MetricsListen)) {
        QHostAddress address;
        quint16 port = 0;
        // The parsed address and port are thrown away; only the text is kept.
        if (!TMetricsServer::ParseListen(parser.value(options.MetricsListen), address, port, error))
            return Failed(QStringLiteral("--metrics-listen: ") + error);
        result.MetricsListen = parser.value(options.MetricsListen);
    }
    result.Minimized = parser.isSet(options.Minimized);
    result.Headless = parser.isSet(options.Headless);
    result.NoSensor = parser.isSet(options.NoSensor);
    result.ReportProbes = parser.isSet(options.ReportProbes);
    // Conflicts are checked only after every flag has been read, so their order on the command
    // line does not matter.
    if (result.NoSensor && result.ReportProbes)
        return Failed(QStringLiteral("--report-probes needs the packet sensor, which --no-sensor leaves off"));
    // isSet on Platform also sees "-platform", because single-dash words parse as long options.
    if (result.Headless && parser.isSet(options.Platform))
        return Failed(QStringLiteral("--headless and -platform choose the platform twice"));
    return result;
}

// argv[0] is kept as the program name, and each argument is decoded with the local 8-bit encoding.
TCommandLine TCommandLine::Parse(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return Parse(arguments);
}
