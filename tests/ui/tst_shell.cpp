/*
 * Exercises the shell layer that opens URLs and documents, starts executable files, resolves
 * program names, reports failures as small integer codes and lets a handler observe calls; it also
 * checks clipboard text, hot-key registration and the virtual-key to key-symbol map. Each test
 * runs between init, which installs a document opener that records every URL into opened_ and
 * reports success, and cleanup, which passes empty functions to both hook setters. A ShellExecute
 * result above 32 is read as success, while failures are compared against the SE_ERR codes
 * directly.
 */
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "ui/Clipboard.h"
#include "ui/HotKey.h"
#include "platform/MessageWindow.h"
#include "ui/Shell.h"
#include "ui/VirtualKeys.h"
#include "ui/WindowTypes.h"

// Opening things, the clipboard and what the desktop refuses off X11.
class tst_Shell : public QObject {
    Q_OBJECT
private:
    // URLs the installed opener received during the current test, used to tell a desktop hand-off
    // apart from a started program.
    QList<QUrl> opened_;

private Q_SLOTS:
    void init()
    {
        opened_.clear();
        // Returning true makes the hand-off count as successful for ShellExecute.
        win::SetDocumentOpener([this](const QUrl &url) {
            opened_.append(url);
            return true;
        });
    }

    void cleanup()
    {
        // Both setters get empty functions after every test, including the handler that
        // callsCanBeObserved installs.
        win::SetDocumentOpener({});
        win::SetShellExecuteHandler({});
    }

    void urlsOpenWithTheDesktop()
    {
        const intptr_t r = win::ShellExecute(nullptr, QStringLiteral("open"), QStringLiteral("http://www.example.com/"),
                                             {}, {}, win::SW_SHOWNORMAL);
        // The URL must reach the opener unchanged and exactly once.
        QVERIFY(r > 32);
        QCOMPARE(opened_, QList<QUrl>{QUrl(QStringLiteral("http://www.example.com/"))});
    }

    void documentsOpenAndProgramsStart()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("my docs")));
        // The document sits in a directory whose name holds a space and is opened by relative name
        // with that directory as the working directory; the opener must receive the absolute file
        // URL.
        const QString page = dir.filePath(QStringLiteral("my docs/HB.html"));
        QFile f(page);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Relative to the directory, not executable: the desktop opens it.
        QVERIFY(win::ShellExecute(nullptr, {}, QStringLiteral("HB.html"), {}, dir.filePath(QStringLiteral("my docs")),
                                  win::SW_SHOW) > 32);
        QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(page)});

        // An executable file is started, never handed to the desktop.
        const QString program = dir.filePath(QStringLiteral("my docs/fire wall;.sh"));
        const QString record = dir.filePath(QStringLiteral("record"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its physical working directory to record, so the later comparison with
        // canonicalPath proves it ran inside "my docs" despite the space and semicolon in its
        // name.
        script.write("#!/bin/sh\npwd -P > '" + QFile::encodeName(record) + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        bool ended = false;
        QVERIFY(win::ShellExecute(nullptr, {}, QStringLiteral("fire wall;.sh"), {},
                                  dir.filePath(QStringLiteral("my docs")), win::SW_SHOW,
                                  [&](pid_t, int) { ended = true; }) > 32);
        // Polls while processing events until the exit callback has set ended.
        QTRY_VERIFY(ended);
        // Still only the earlier document, so the script was not passed to the opener.
        QCOMPARE(opened_.size(), 1);
        QFile rec(record);
        QVERIFY(rec.open(QIODevice::ReadOnly));
        QCOMPARE(rec.readAll().trimmed(),
                 QFile::encodeName(QDir(dir.filePath(QStringLiteral("my docs"))).canonicalPath()));
    }

    // A bare program name is looked up on PATH, never in the current
    // directory; a name with a "/" is taken as given.
    void programNamesAreSearchedOnPath()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString here = dir.filePath(QStringLiteral("here"));
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(here));
        const auto script = [&](const QString &path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each run appends its $0 to runs, recording the path the program was launched as.
            file.write("#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(dir.filePath(QStringLiteral("runs"))) + "'\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        };
        script(bin + QStringLiteral("/fwprog"));
        script(here + QStringLiteral("/localfw"));
        QFile notes(bin + QStringLiteral("/notes"));
        QVERIFY(notes.open(QIODevice::WriteOnly)); // on PATH, but no program
        notes.close();
        const QByteArray path = qgetenv("PATH");
        const QString cwd = QDir::currentPath();
        // PATH becomes bin, an empty entry, then the old PATH; with the current directory set to
        // here, localfw would be found only if the empty entry counted as the current directory.
        qputenv("PATH", QFile::encodeName(bin) + "::" + path); // the empty entry is no licence for "here"
        QDir::setCurrent(here);
        // Restores PATH and the working directory on any exit from the test, including a failed
        // check that returns early.
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            QDir::setCurrent(cwd);
        });

        // Tracing ShellTarget: "fwprog" resolves to bin/fwprog, "localfw" lives only in the
        // current directory and gives an empty string, "notes" is on PATH but not executable and
        // also gives empty, "./localfw" has a slash and comes back as given, and with a directory
        // the name is joined to it even though here/fwprog was never created.
        QCOMPARE(win::ShellTarget(QStringLiteral("fwprog"), {}), bin + QStringLiteral("/fwprog"));
        QCOMPARE(win::ShellTarget(QStringLiteral("localfw"), {}), QString());
        QCOMPARE(win::ShellTarget(QStringLiteral("notes"), {}), QString());
        QCOMPARE(win::ShellTarget(QStringLiteral("./localfw"), {}), QStringLiteral("./localfw"));
        QCOMPARE(win::ShellTarget(QStringLiteral("fwprog"), here), here + QStringLiteral("/fwprog"));

        int ended = 0;
        const auto onExit = [&](pid_t, int) { ++ended; };
        QVERIFY(win::ShellExecute(nullptr, {}, QStringLiteral("fwprog"), {}, {}, win::SW_SHOW, onExit) > 32);
        QTRY_COMPARE(ended, 1); // one at a time, so the record keeps their order
        // The names ShellTarget rejected fail with SE_ERR_FNF and start nothing.
        QCOMPARE(win::ShellExecute(nullptr, {}, QStringLiteral("localfw"), {}, {}, win::SW_SHOW), win::SE_ERR_FNF);
        QCOMPARE(win::ShellExecute(nullptr, {}, QStringLiteral("notes"), {}, {}, win::SW_SHOW), win::SE_ERR_FNF);
        QVERIFY(win::ShellExecute(nullptr, {}, QStringLiteral("./localfw"), {}, {}, win::SW_SHOW, onExit) > 32);
        QTRY_COMPARE(ended, 2);
        QFile runs(dir.filePath(QStringLiteral("runs")));
        QVERIFY(runs.open(QIODevice::ReadOnly));
        // fwprog ran as its full PATH location, ./localfw as written.
        QCOMPARE(runs.readAll(), QFile::encodeName(bin) + "/fwprog\n./localfw\n");
        QVERIFY(opened_.isEmpty());
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<qint64>("result");
        // Empty and whitespace-only names count as missing files; an existing program with a
        // missing working directory yields SE_ERR_PNF instead.
        QTest::newRow("empty") << ""
                               << "" << qint64(win::SE_ERR_FNF);
        QTest::newRow("blank") << "   "
                               << "" << qint64(win::SE_ERR_FNF);
        QTest::newRow("missing file") << "/no/such/firewall"
                                      << "" << qint64(win::SE_ERR_FNF);
        QTest::newRow("missing directory") << "/bin/true"
                                           << "/no/such/dir" << qint64(win::SE_ERR_PNF);
    }

    void failuresAreReported()
    {
        QFETCH(QString, file);
        QFETCH(QString, directory);
        QFETCH(qint64, result);
        QCOMPARE(qint64(win::ShellExecute(nullptr, {}, file, {}, directory, win::SW_SHOW)), result);
        // No failing case reaches the opener.
        QVERIFY(opened_.isEmpty());
    }

    void callsCanBeObserved()
    {
        QList<win::ShellExecuteRequest> calls;
        // The handler's return value, 42 here, comes back from ShellExecute, and the request
        // carries the file and show command.
        win::SetShellExecuteHandler([&](const win::ShellExecuteRequest &r) {
            calls.append(r);
            return intptr_t(42);
        });
        QCOMPARE(win::ShellExecute(nullptr, QStringLiteral("open"), QStringLiteral("http://www.isp.net/"), {}, {},
                                   win::SW_SHOWNORMAL),
                 intptr_t(42));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].File, QStringLiteral("http://www.isp.net/"));
        QCOMPARE(calls[0].ShowCmd, win::SW_SHOWNORMAL);
        // With the handler installed the opener is not called.
        QVERIFY(opened_.isEmpty());
    }

    void clipboardText()
    {
        // Round trip through the clipboard with a host-name string.
        win::SetClipboardText(QStringLiteral("dsl-1-2.isp.net"));
        QCOMPARE(win::GetClipboardText(), QStringLiteral("dsl-1-2.isp.net"));
    }

    void noHotKeysWithoutX11()
    {
        // The handler returns 0 for every message; the window serves only as owner for the hot-key
        // calls.
        const win::HWND wnd = win::AllocateHWnd([](win::UINT, win::WPARAM, win::LPARAM) { return win::LRESULT(0); });
        // Off X11 registering fails, and unregistering the same id fails as well.
        QVERIFY(!win::RegisterHotKey(wnd, 0, win::MOD_CONTROL | win::MOD_ALT, 'P'));
        QVERIFY(!win::UnregisterHotKey(wnd, 0));
        win::DeallocateHWnd(wnd);
    }

    void virtualKeysHaveSymbols()
    {
        // Every key the hot-key control offers maps to a key symbol.
        const std::vector<uint32_t> keys = {3, 8, 9, 12, 13, 19, 20, 27, 32, 33, 40, 41, 43, 44, 45, 46, 47, 144, 145};
        for (uint32_t vk : keys)
            QVERIFY2(win::VirtualKeyToKeysym(vk) != 0, qPrintable(QString::number(vk)));
        // Digits and letters are checked by their character codes.
        for (uint32_t vk = '0'; vk <= '9'; ++vk)
            QVERIFY(win::VirtualKeyToKeysym(vk) != 0);
        for (uint32_t vk = 'A'; vk <= 'Z'; ++vk)
            QVERIFY(win::VirtualKeyToKeysym(vk) != 0);
        // Every code from 96 through 135 must map to a nonzero symbol.
        for (uint32_t vk = 96; vk <= 135; ++vk)
            QVERIFY(win::VirtualKeyToKeysym(vk) != 0);
        // 'P' is 15 letters after 'A', so letter symbols must be consecutive.
        QCOMPARE(win::VirtualKeyToKeysym('P'), win::VirtualKeyToKeysym('A') + 15);
        // Code 0 has no symbol and maps to 0.
        QCOMPARE(win::VirtualKeyToKeysym(0), 0ul);
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_Shell)
#include "tst_shell.moc"
