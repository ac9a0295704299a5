/*
 * Checks that win::SpawnProgram starts the exact file path given, with the given working directory
 * and arguments, and passes no shell. It also checks that the exit callback gets the pid and wait
 * status and that the child is reaped, and it checks win::IsExecutableFile. The recorder script
 * writes its $0, its argument count, each argument and its physical working directory into a
 * record file, which the tests read back with ReadLines.
 */
#include <cerrno>

#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ProcessLaunch.h"

namespace {

// A script that records its argv and working directory next to itself.
bool WriteRecorder(const QString &path, const QString &record)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\n");
    // "pwd -P" prints the path with links resolved, which is why expected directories are compared
    // in canonical form.
    f.write("{ printf '%s\\n' \"$0\"; printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
            "pwd -P; } > '" +
            QFile::encodeName(record) + "'\n");
    f.close();
    // Owner-only read, write and execute make the script runnable by SpawnProgram.
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList ReadLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Skipping empty parts drops the trailing newline's empty entry.
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class tst_Launch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsExactlyThatFile_data()
    {
        QTest::addColumn<QString>("programName");
        QTest::newRow("spaces") << "fire wall.sh";
        // The metacharacters would create "pwned" files in the working directory if any shell
        // parsed the name.
        QTest::newRow("shell metacharacters") << "fw; touch pwned $(touch pwned2) 'q\" `x`.sh";
    }

    void startsExactlyThatFile()
    {
        QFETCH(QString, programName);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin dir; ls")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("work dir")));
        const QString program = dir.filePath(QStringLiteral("bin dir; ls/") + programName);
        const QString workDir = QDir(dir.filePath(QStringLiteral("work dir"))).canonicalPath();
        const QString record = dir.filePath(QStringLiteral("record.txt"));
        QVERIFY(WriteRecorder(program, record));

        int exits = 0;
        int status = -1;
        pid_t exitedPid = -1;
        // The exit callback gets the child's pid and wait status; QTRY_COMPARE runs the event loop
        // until it has fired once.
        const win::SpawnResult r =
            win::SpawnProgram(QFile::encodeName(program).toStdString(), QFile::encodeName(workDir).toStdString(), {},
                              [&](pid_t pid, int s) {
                                  ++exits;
                                  exitedPid = pid;
                                  status = s;
                              });
        QCOMPARE(r.Error, 0);
        QVERIFY(r.Pid > 0);
        QTRY_COMPARE(exits, 1);
        QCOMPARE(exitedPid, r.Pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // "0" is the argument count, since no arguments were given.
        QCOMPARE(ReadLines(record), (QStringList{program, "0", workDir}));
        // No shell ever saw the name.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("work dir/pwned"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("work dir/pwned2"))));
        // Reaped: nothing left to wait for.
        QCOMPARE(::waitpid(r.Pid, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
        QCOMPARE(win::RunningChildren(), 0);
    }

    void argumentsAndExitStatus()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("rec"));
        const QString record = dir.filePath(QStringLiteral("out"));
        QVERIFY(WriteRecorder(program, record));
        int status = -1;
        const win::SpawnResult r =
            win::SpawnProgram(program.toStdString(), {}, {"a b", "$HOME"}, [&](pid_t, int s) { status = s; });
        QCOMPARE(r.Error, 0);
        QTRY_VERIFY(status != -1);
        QCOMPARE(ReadLines(record), (QStringList{program, "2", "a b", "$HOME", QDir::current().canonicalPath()}));
    }

    void noPathSearchAndClearErrors()
    {
        // "sh" exists on PATH, but a bare name is a file in the current directory.
        QCOMPARE(win::SpawnProgram("sh", "/").Error, ENOENT);
        // An empty program name fails with ENOENT, and so does a working directory that does not
        // exist.
        QCOMPARE(win::SpawnProgram("", "").Error, ENOENT);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("rec"));
        QVERIFY(WriteRecorder(program, dir.filePath(QStringLiteral("out"))));
        QCOMPARE(win::SpawnProgram(program.toStdString(), dir.filePath(QStringLiteral("missing")).toStdString()).Error,
                 ENOENT);
        QCOMPARE(win::RunningChildren(), 0);
    }

    // Only an existing regular file with execute permission counts; a directory, a plain document
    // and a missing path do not.
    void executableFileTest()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("x"));
        QVERIFY(WriteRecorder(script, dir.filePath(QStringLiteral("o"))));
        QVERIFY(win::IsExecutableFile(script.toStdString()));
        QVERIFY(!win::IsExecutableFile(dir.path().toStdString())); // a directory is no program
        QFile doc(dir.filePath(QStringLiteral("page.html")));
        QVERIFY(doc.open(QIODevice::WriteOnly));
        doc.close();
        QVERIFY(!win::IsExecutableFile(doc.fileName().toStdString()));
        QVERIFY(!win::IsExecutableFile(dir.filePath(QStringLiteral("none")).toStdString()));
    }
};

QTEST_GUILESS_MAIN(tst_Launch)
#include "tst_launch.moc"
