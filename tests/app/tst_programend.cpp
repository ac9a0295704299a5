// The program's end: the settings are saved when the message loop ends, and
// a save that fails is said once and makes the end status 1.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/ProgramEnd.h"
#include "app/Unit2.h"
#include "platform/registry/RegistryFile.h"
#include "settings/TFormStorage.h"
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
};

QTEST_MAIN(tst_ProgramEnd)
#include "tst_programend.moc"
