// The program's end: the settings are saved when the message loop ends, and
// a save that fails is said once and makes the end status 1; a run without a
// screen that watches nothing ends at once, as an error.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/ProgramEnd.h"
#include "app/Unit2.h"
#include "platform/registry/RegistryFile.h"
#include "settings/TFormStorage.h"
#include "support/OutputCapture.h"
#include "ui/TApplication.h"

class tst_ProgramEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void saveWhenTheLoopEnds_data()
    {
        QTest::addColumn<bool>("folderInTheWay"); // the settings file replaced by a folder
        QTest::newRow("saved") << false;
        QTest::newRow("settings file is a folder") << true;
    }

    void saveWhenTheLoopEnds()
    {
        QFETCH(bool, folderInTheWay);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        const QString file = QString::fromStdString(reg::RegistryFile::Path());
        QStringList boxes;
        {
            TApplication app;
            app.SetExceptionBoxPresenter([&](const QString &, const QString &text) { boxes << text; });
            TProgramEnd end(app);
            app.CreateForm(frmPSOptions);
            // As when the main window is shown: the options are read, so they may be saved.
            frmPSOptions->FormStorage1->RestoreSettings();
            if (folderInTheWay) {
                QVERIFY(QFile::remove(file));
                QVERIFY(QDir().mkpath(file + QStringLiteral("/inside")));
            }

            QTimer::singleShot(0, &app, [&app] { app.Terminate(); });
            QCoreApplication::exec();
            QCOMPARE(end.ExitCode(), folderInTheWay ? 1 : 0);
            QCOMPARE(boxes.size(), folderInTheWay ? 1 : 0);
            if (folderInTheWay) {
                QVERIFY2(boxes.first().contains(file), qPrintable(boxes.first()));
                QVERIFY2(boxes.first().contains(QStringLiteral("not a regular file")), qPrintable(boxes.first()));
            }
        }
        frmPSOptions = nullptr;
        // The windows are gone: no second attempt, no second message.
        QCOMPARE(boxes.size(), folderInTheWay ? 1 : 0);
        if (folderInTheWay) {
            QVERIFY(QFileInfo(file + QStringLiteral("/inside")).isDir());
            return;
        }
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Saved as the window's destruction saves: "Visible" is "1".
        QVERIFY(saved.readAll().contains("\"Visible\"=\"1\""));
    }

    // Tests run on the offscreen platform: no screen. Without the main window
    // nothing listens, so the run ends as soon as its loop starts, and the
    // journal files the reason as an error.
    void nothingToWatchEndsAsAnError()
    {
        QVERIFY(!frmPSOptions);
        OutputCapture capture(stderr);
        QVERIFY(capture.Active());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(capture.FileName()).constData(), &st), 0);
        qputenv("JOURNAL_STREAM",
                QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)));
        int status = -1;
        {
            TApplication app;
            TProgramEnd end(app);
            end.ArmAtLoopStart();
            // A bound, should the run not end by itself.
            QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(2); });
            QCOMPARE(QCoreApplication::exec(), 0);
            status = end.ExitCode();
        }
        qunsetenv("JOURNAL_STREAM");
        QCOMPARE(status, 1);
        const QByteArray said = capture.Finish();
        QVERIFY2(said.startsWith("<3>harbinet: port 6 is not listening and no monitor port is open"), said.constData());
        QCOMPARE(said.count('\n'), 1);
    }
};

QTEST_MAIN(tst_ProgramEnd)
#include "tst_programend.moc"
