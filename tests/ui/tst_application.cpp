/*
 * Tests TApplication through ApplicationCore's exception entry point, with the box presenter
 * replaced so that no real dialog opens. They check that errors arriving while a box is up are
 * routed instead of opening more boxes, and that the global Application pointer and its handler
 * last only as long as the object. Other cases cover help, the Run loop and the platform choice
 * from environment variables, which are saved and restored around each row. cleanup resets the
 * terminated flag and the document opener so that one case's state does not reach the next.
 */
#include <stdexcept>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "platform/ApplicationCore.h"
#include "core/Exception.h"
#include "ui/Shell.h"
#include "ui/TApplication.h"
#include "ui/TForm.h"
#include "ui/TTimer.h"

class tst_Application : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        ApplicationCore::SetTerminated(false);
        win::SetDocumentOpener({});
    }

    void floodOfExceptionsOpensOneBox()
    {
        TApplication app;
        app.SetTitle(QStringLiteral("Harbinet"));
        QStringList boxes;
        // The presenter runs while the box counts as open. So the ten errors raised inside it must
        // be routed rather than shown, and the QVERIFY checks that state from within.
        app.SetExceptionBoxPresenter([&](const QString &title, const QString &text) {
            boxes.append(title + u':' + text);
            // While this box is open, ten more errors arrive.
            for (int i = 1; i <= 10; ++i)
                ApplicationCore::HandleException(nullptr, Exception(QStringLiteral("error %1").arg(i).toStdString()));
            QVERIFY(app.ExceptionBoxOpen());
        });
        // The title comes from SetTitle and the text from the exception's message, giving
        // "Harbinet:Error 10048 ...".
        ApplicationCore::HandleException(nullptr, Exception("Error 10048 (Address already in use)"));
        QCOMPARE(boxes, QStringList{"Harbinet:Error 10048 (Address already in use)"});
        QStringList expected;
        for (int i = 1; i <= 10; ++i)
            expected.append(QStringLiteral("error %1").arg(i));
        // Routed errors are kept in the order they arrived.
        QCOMPARE(app.RoutedExceptions(), expected);
        QVERIFY(!app.ExceptionBoxOpen());

        // Once the box is answered, the next error gets a box of its own.
        ApplicationCore::HandleException(nullptr, std::runtime_error("later"));
        // A std::runtime_error also gets a box, so boxes reaches 2, which shows the open flag was
        // cleared when the first presenter returned.
        QCOMPARE(boxes.size(), 2);
    }

    void routedExceptionsGoToTheHandler()
    {
        TApplication app;
        QStringList log;
        app.OnExceptionRouted = [&](const QString &text) { log.append(text); };
        int boxes = 0;
        // Inside the open box the timer throws three times. Each message reaches
        // OnExceptionRouted, and errors given to that handler are not also stored in
        // RoutedExceptions.
        app.SetExceptionBoxPresenter([&](const QString &, const QString &) {
            ++boxes;
            // Errors raised inside Qt entry points take the same road.
            TTimer timer;
            timer.SetInterval(1);
            int fired = 0;
            timer.OnTimer = [&](QObject *) {
                // Disabling on the third tick, before the throw, stops further ticks, so the count
                // stays exactly 3.
                if (++fired == 3)
                    timer.SetEnabled(false);
                throw Exception("Read buffer full, user did not flush");
            };
            QTRY_COMPARE(fired, 3);
        });
        ApplicationCore::HandleException(nullptr, Exception("first"));
        QCOMPARE(boxes, 1);
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.first(), QStringLiteral("Read buffer full, user did not flush"));
        QVERIFY(app.RoutedExceptions().isEmpty());
    }

    void offscreenShowsNoBox()
    {
        // This case needs the offscreen platform and fails at once under any other.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        TApplication app;
        app.ShowException(QStringLiteral("nobody could answer this"));
        QVERIFY(!app.ExceptionBoxOpen());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QMessageBox *>(w));
    }

    void handlerRemovedWithTheApplication()
    {
        {
            TApplication app;
            // Application is set by the constructor and cleared by the destructor.
            QCOMPARE(Application, &app);
        }
        QCOMPARE(Application, nullptr);
        // The core's default handler is back: no dangling application object.
        ApplicationCore::HandleException(nullptr, Exception("after the application"));
    }

    void helpOpensTheHelpFile()
    {
        TApplication app;
        QList<QUrl> opened;
        win::SetDocumentOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        // Without a help file HelpContents returns false and calls no opener.
        QVERIFY(!app.HelpContents()); // no help file set
        QVERIFY(opened.isEmpty());
        app.SetHelpFile(QStringLiteral("/opt/harbinet/HB.html"));
        QVERIFY(app.HelpContents());
        // The local path reaches the opener as a file URL.
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/opt/harbinet/HB.html"))});
    }

    void runEndsOnTerminate()
    {
        TApplication app;
        TForm *main = nullptr;
        app.CreateForm(main);
        int shown = 0;
        // The zero-delay close is queued, so it runs only once Run's loop is going. Closing the
        // main form ends Run and sets Terminated.
        main->OnShow = [&](QObject *) {
            ++shown;
            QTimer::singleShot(0, main, [main] { main->Close(); });
        };
        app.Run(); // returns once closing the main form terminates
        QCOMPARE(shown, 1);
        QVERIFY(app.Terminated());
    }

    void choosesPlatform_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<QByteArray>("expected");
        // With an X display, xcb is chosen with offscreen as a fallback even when Wayland is
        // present. Wayland alone leaves the variable unset. No display gives offscreen, and a
        // value the user already set is kept.
        QTest::newRow("X11 or XWayland") << QByteArray(":0") << QByteArray("wayland-0") << QByteArray()
                                         << QByteArray("xcb;offscreen");
        QTest::newRow("pure Wayland") << QByteArray() << QByteArray("wayland-0") << QByteArray() << QByteArray();
        QTest::newRow("no display") << QByteArray() << QByteArray() << QByteArray() << QByteArray("offscreen");
        QTest::newRow("user's choice") << QByteArray(":0") << QByteArray() << QByteArray("wayland")
                                       << QByteArray("wayland");
    }

    void choosesPlatform()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, chosen);
        QFETCH(QByteArray, expected);
        const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        // An empty value unsets the variable, so empty columns stand for an absent variable and
        // saved empty values come back as unset.
        auto set = [](const char *name, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("DISPLAY", display);
        set("WAYLAND_DISPLAY", wayland);
        set("QT_QPA_PLATFORM", chosen);
        // argv ends in a null pointer, with argc 1.
        char arg0[] = "harbinet";
        char *argv[] = {arg0, nullptr};
        TApplication::ChoosePlatform(1, argv);
        // The result is read before restoring, which would overwrite QT_QPA_PLATFORM.
        const QByteArray result = qgetenv("QT_QPA_PLATFORM");
        set("DISPLAY", savedDisplay);
        set("WAYLAND_DISPLAY", savedWayland);
        set("QT_QPA_PLATFORM", savedPlatform);
        // The comparison comes after restoring, so a failing QCOMPARE, which returns from the
        // test, leaves the environment as it was.
        QCOMPARE(result, expected);
    }
};

QTEST_MAIN(tst_Application)
#include "tst_application.moc"
