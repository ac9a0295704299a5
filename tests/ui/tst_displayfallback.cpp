// A display that cannot be reached: the application runs without windows and
// says so once on standard error. Makes its own application object.

#include <QByteArray>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

#include "support/OutputCapture.h"
#include "ui/TApplication.h"

class tst_DisplayFallback : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unreachableDisplayIsSaid()
    {
        // A display number no X server listens on.
        int number = 900;
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            ++number;
        const QByteArray display = ':' + QByteArray::number(number);
        qputenv("DISPLAY", display);
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("QT_QPA_PLATFORM");
        static char arg0[] = "harbinet";
        static char *argv[] = {arg0, nullptr};
        static int argc = 1;

        OutputCapture capture(stderr);
        QVERIFY(capture.Active());
        {
            TApplication app(argc, argv);
            QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        }
        const QByteArray said = capture.Finish();
        QVERIFY2(said.contains("cannot reach the display " + display + " (DISPLAY)"), said.constData());
        QCOMPARE(said.count('\n'), 1);
    }
};

QTEST_APPLESS_MAIN(tst_DisplayFallback)
#include "tst_displayfallback.moc"
