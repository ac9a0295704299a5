/*
 * Tests command-line handling at two levels. TCommandLine::Parse is run on argument lists,
 * checking the exit flag, exit code, switches and error text. The installed program, named by
 * HARBINET_BINARY, is run as a child process, checking its printed output, its exit code and the
 * login autostart entry it writes. One test also checks that a chosen configuration folder
 * receives the settings file while the default location stays empty.
 */
#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QFileInfo>
#include <QTest>

#include "app/CommandLine.h"
#include "platform/ConfigDirectory.h"
#include "platform/registry/RegistryFile.h"
#include "ui/TEdit.h"
#include "settings/TFormStorage.h"
#include "app/Unit2.h"
#include "support/SkipOrFail.h"

class tst_CommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Puts the configuration folder back to the default after each test, since
    // configDirHoldsTheSettings changes it.
    void cleanup() { reg::SetConfigDirectory({}); }

    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("exit");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("error");
        // The columns are: whether parsing says to end at once, with which code, the two switches,
        // and a fragment the error text must contain (empty means no error).
        QTest::newRow("nothing") << QStringList() << false << 0 << false << false << QString();
        QTest::newRow("both switches") << QStringList({"--minimized", "--headless"}) << false << 0 << true << true
                                       << QString();
        // A toolkit option such as -platform is accepted without error.
        QTest::newRow("toolkit platform")
            << QStringList({"-platform", "offscreen"}) << false << 0 << false << false << QString();
        QTest::newRow("help") << QStringList({"--help"}) << true << 0 << false << false << QString();
        QTest::newRow("short help") << QStringList({"-h"}) << true << 0 << false << false << QString();
        QTest::newRow("version") << QStringList({"--version"}) << true << 0 << false << false << QString();
        // Errors end with code 2, help and version with code 0; the error quotes the offending
        // word, here the misspelt option without its dashes.
        QTest::newRow("unknown option") << QStringList({"--minimised"}) << true << 2 << false << false
                                        << QStringLiteral("minimised");
        QTest::newRow("stray argument") << QStringList({"start"}) << true << 2 << false << false
                                        << QStringLiteral("'start'");
        QTest::newRow("folder missing") << QStringList({"--config-dir"}) << true << 2 << false << false
                                        << QStringLiteral("config-dir");
        QTest::newRow("empty folder") << QStringList({"--config-dir="}) << true << 2 << false << false
                                      << QStringLiteral("config-dir");
        QTest::newRow("folder is a file") << QStringList({"--config-dir", "/dev/null"}) << true << 2 << false << false
                                          << QStringLiteral("not a folder");
        // --headless together with an explicit -platform is rejected, and the error contains
        // "twice".
        QTest::newRow("platform twice") << QStringList({"--headless", "-platform", "xcb"}) << true << 2 << false
                                        << false << QStringLiteral("twice");
        QTest::newRow("probes") << QStringList({"--report-probes"}) << false << 0 << false << false << QString();
        // --report-probes alone is accepted, but it is an error next to --no-sensor.
        QTest::newRow("probes without the sensor") << QStringList({"--report-probes", "--no-sensor"}) << true << 2
                                                   << false << false << QStringLiteral("needs the packet sensor");
    }

    void parses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, exit);
        QFETCH(int, exitCode);
        QFETCH(bool, minimized);
        QFETCH(bool, headless);
        QFETCH(QString, error);
        // The first entry is taken as the program name, so the rows list only the real arguments.
        arguments.prepend(QStringLiteral("harbinet"));
        const TCommandLine line = TCommandLine::Parse(arguments);
        QCOMPARE(line.Exit, exit);
        QCOMPARE(line.ExitCode, exitCode);
        // Switch values are compared only when parsing goes on; ReportProbes must follow exactly
        // whether the flag was given.
        if (!exit) {
            QCOMPARE(line.ReportProbes, arguments.contains(QStringLiteral("--report-probes")));
            QCOMPARE(line.Minimized, minimized);
            QCOMPARE(line.Headless, headless);
        }
        if (error.isEmpty()) {
            QVERIFY2(line.Error.isEmpty(), qPrintable(line.Error));
        } else {
            QVERIFY2(line.Error.contains(error), qPrintable(line.Error));
            // Every error points the user at --help and prints nothing to standard output.
            QVERIFY(line.Error.contains(QStringLiteral("--help")));
            QVERIFY(line.Output.isEmpty());
        }
    }

    void configDirBecomesAbsolute()
    {
        const TCommandLine line = TCommandLine::Parse({"harbinet", "--config-dir", "some/where/"});
        QVERIFY(!line.Exit);
        // The relative folder is resolved against the current directory and loses its trailing
        // slash: some/where/ becomes <cwd>/some/where.
        QCOMPARE(line.ConfigDir, QDir::current().absoluteFilePath(QStringLiteral("some/where")));
    }

    // The options are written to and read from the chosen folder, and the
    // default folder is left alone.
    void configDirHoldsTheSettings()
    {
        QTemporaryDir xdg;
        QTemporaryDir chosen;
        QVERIFY(xdg.isValid() && chosen.isValid());
        // XDG_CONFIG_HOME points at an empty folder, so the last check can tell whether anything
        // was written to the default location.
        qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
        // The chosen folder does not exist yet; saving the settings must create it.
        const QString dir = chosen.filePath(QStringLiteral("not/yet/there"));
        const TCommandLine line = TCommandLine::Parse({"harbinet", "--config-dir", dir});
        QVERIFY(!line.Exit);
        reg::SetConfigDirectory(QFile::encodeName(line.ConfigDir).toStdString());
        QCOMPARE(QString::fromStdString(reg::RegistryFile::Path()), dir + QStringLiteral("/registry.reg"));
        {
            const auto options = std::make_unique<TfrmPSOptions>();
            options->FormStorage1->RestoreSettings();
            options->Edit4->SetText(QStringLiteral("/sounds/alarm.wav"));
            options->FormStorage1->SaveSettings();
        }
        QVERIFY(QFile::exists(dir + QStringLiteral("/registry.reg")));
        QVERIFY(QDir(xdg.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        const auto options = std::make_unique<TfrmPSOptions>();
        options->FormStorage1->RestoreSettings();
        QCOMPARE(options->Edit4->Text(), QStringLiteral("/sounds/alarm.wav"));
    }

    // The installed program: what it prints and how it ends, without a display.
    void binary_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        QTest::newRow("help") << QStringList({"--help"}) << 0 << QStringLiteral("Usage: harbinet [options]")
                              << QString();
        QTest::newRow("version") << QStringList({"--version"}) << 0 << QStringLiteral("harbinet " HARBINET_VERSION)
                                 << QString();
        QTest::newRow("bad option") << QStringList({"--bogus"}) << 2 << QString()
                                    << QStringLiteral("harbinet: Unknown option 'bogus'.");
    }

    void binary()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, error);
        const QString program = qEnvironmentVariable("HARBINET_BINARY");
        if (program.isEmpty())
            SKIP_OR_FAIL_ON_CI("HARBINET_BINARY does not name the program");
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // Output and error must each be empty exactly when the row expects nothing, and otherwise
        // must start with the given text.
        QCOMPARE(out.isEmpty(), output.isEmpty());
        QVERIFY2(out.startsWith(output), qPrintable(out));
        QCOMPARE(err.isEmpty(), error.isEmpty());
        QVERIFY2(err.startsWith(error), qPrintable(err));
    }

    // --start-at-login writes the user's own entry, quoted as desktop entries
    // quote, and removes it again; nothing else starts at login.
    void startAtLogin()
    {
        const QString program = qEnvironmentVariable("HARBINET_BINARY");
        if (program.isEmpty())
            SKIP_OR_FAIL_ON_CI("HARBINET_BINARY does not name the program");
        QTemporaryDir home;
        // A space and a dollar sign in the folder name exercise the desktop entry quoting.
        const QString folder = home.filePath(QStringLiteral("my $settings"));
        QVERIFY(QDir().mkpath(folder));
        const auto run = [&](const QStringList &arguments) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
            process.setProcessEnvironment(environment);
            process.start(program, arguments);
            process.waitForFinished(30000);
            return process.exitCode();
        };
        const QString entry = home.filePath(QStringLiteral("autostart/harbinet.desktop"));
        // The autostart entry goes under XDG_CONFIG_HOME/autostart; the child process gets the
        // temporary home only through its environment.
        QCOMPARE(run({"--start-at-login", "on", "--config-dir", folder}), 0);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The canonical path resolves symbolic links, and Exec and TryExec must name that resolved
        // file.
        const QString path = QFileInfo(program).canonicalFilePath();
        // Exec quotes each argument and adds --minimized; inside quotes the dollar sign gets a
        // backslash, and that backslash is doubled as desktop entry string values require, giving
        // \\$ in the file.
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + path + QStringLiteral("\" --minimized --config-dir \"") +
                               home.path() + QStringLiteral("/my \\\\$settings\"\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nTryExec=") + path + QLatin1Char('\n')), qPrintable(text));
        // "off" removes the entry; an unknown value such as "maybe" ends with code 2 and writes
        // nothing.
        QCOMPARE(run({"--start-at-login", "off"}), 0);
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(run({"--start-at-login", "maybe"}), 2);
        QVERIFY(!QFile::exists(entry));
    }
};

QTEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
