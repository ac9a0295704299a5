#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Parsed before the application object
// exists: --headless must choose Qt's platform plug-in first, and --help,
// --version and mistakes must not need a display.
struct TCommandLine {
    // Settings folder chosen with --config-dir, absolute; empty for the default.
    QString ConfigDir;
    bool Minimized = false;
    bool Headless = false;
    // --no-sensor: the packet sensor stays off.
    bool NoSensor = false;
    // --start-at-login: "on" or "off" (the program writes or removes the
    // user's login entry and ends); empty when not given.
    QString StartAtLogin;
    // --log-format=json: one JSON object per event on standard output.
    bool JsonLog = false;
    // --syslog-server HOST[:PORT] (tls://HOST[:PORT] for TLS); empty when not given.
    QString SyslogServer;
    // --syslog-ca FILE: the certificates a TLS collector's must chain to.
    QString SyslogCa;
    // --metrics-listen ADDR:PORT; empty when not given.
    QString MetricsListen;
    // --report-probes: the packet sensor's digest of sources below the threshold.
    bool ReportProbes = false;

    // Set when the program should end at once with ExitCode, after writing
    // Output to standard output and Error to standard error.
    bool Exit = false;
    int ExitCode = 0;
    QString Output;
    QString Error;

    // Exit code for a command line that cannot be obeyed.
    static constexpr int UsageError = 2;

    // arguments as the program received them, program name first.
    static TCommandLine Parse(const QStringList &arguments);
    static TCommandLine Parse(int argc, char **argv);

    // The --help text.
    static QString HelpText();
    // "harbinet <version>".
    static QString VersionText();
};
