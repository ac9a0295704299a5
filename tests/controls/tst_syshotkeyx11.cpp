/*
 * Checks TSysHotKey against a real X server. Keys are typed with xdotool, and a second Recorder
 * named witness, holding F7, marks when earlier keystrokes must already have been delivered.
 * initTestCase skips these tests, or fails them on CI, when the platform is not xcb or xdotool is
 * missing.
 */
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "controls/SysHotKey.h"
#include "support/SkipOrFail.h"

// Xlib's macros clash with Qt's headers: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Types a key combination as a user would, through the X server.
void Type(const QString &keys)
{
    QProcess xdotool;
    // xdotool sends the combination through the X server, so only a real key grab can catch it. A
    // nonzero exit or a run longer than 10 seconds marks the test failed.
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    QVERIFY(xdotool.waitForFinished(10000));
    QCOMPARE(xdotool.exitCode(), 0);
}

// A control that records the indexes it reports.
struct Recorder {
    TSysHotKey control;
    QList<int> indexes;
    Recorder()
    {
        // The handler captures this, so indexes holds only what this Recorder's control reported.
        control.OnHotKey = [this](QObject *, int index) { indexes << index; };
    }
};

} // namespace

class tst_SysHotKeyX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ctrlAltPRaisesIndexZero();
    void reactivationRegistersAgain();
    void refusedCombinationStaysSilent();
};

void tst_SysHotKeyX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        SKIP_OR_FAIL_ON_CI("needs an X server (run through tests/support/run-xvfb.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        SKIP_OR_FAIL_ON_CI("xdotool is not installed");
}

void tst_SysHotKeyX11::ctrlAltPRaisesIndexZero()
{
    Recorder shk;
    shk.control.SetActive(true);
    shk.control.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    QVERIFY(shk.control.Registered(0));
    Type(QStringLiteral("ctrl+alt+p"));
    QTRY_COMPARE(shk.indexes, QList<int>{0});
    // Without the modifiers the key is the focused program's, not ours.
    Recorder witness;
    // F7 is typed after p, so once the witness sees F7 the bare p has also passed through the
    // server; shk gaining no index then shows the unmodified key was not caught.
    witness.control.AddHotKey(HotKeyKey::F7, 0);
    witness.control.SetActive(true);
    Type(QStringLiteral("p"));
    Type(QStringLiteral("F7"));
    QTRY_COMPARE(witness.indexes, QList<int>{0});
    QCOMPARE(shk.indexes, QList<int>{0});
}

void tst_SysHotKeyX11::reactivationRegistersAgain()
{
    Recorder shk;
    shk.control.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    shk.control.AddHotKey(HotKeyKey::F5, hmShift);
    shk.control.SetActive(true);
    // Deactivation must release the grabs, leaving Ctrl+Alt+P free for other programs.
    shk.control.SetActive(false);
    Recorder witness;
    witness.control.AddHotKey(HotKeyKey::F7, 0);
    witness.control.SetActive(true);
    // Inactive: the keys are free again.
    Type(QStringLiteral("ctrl+alt+p"));
    Type(QStringLiteral("F7"));
    QTRY_COMPARE(witness.indexes, QList<int>{0});
    QVERIFY(shk.indexes.isEmpty());
    shk.control.SetActive(true);
    Type(QStringLiteral("shift+F5"));
    Type(QStringLiteral("ctrl+alt+p"));
    // Indexes arrive in typing order, each mapped back to its own entry.
    QTRY_COMPARE(shk.indexes, (QList<int>{1, 0}));
}

void tst_SysHotKeyX11::refusedCombinationStaysSilent()
{
    // Another client holds Ctrl+Alt+P on the same server.
    Display *other = XOpenDisplay(nullptr);
    QVERIFY(other);
    const KeyCode p = XKeysymToKeycode(other, XK_p);
    // Mod1Mask stands for Alt here, matching hmAlt. XSync makes the grab take effect on the server
    // before shk tries to register.
    XGrabKey(other, p, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    Recorder shk;
    shk.control.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    shk.control.AddHotKey(HotKeyKey::F7, 0);
    shk.control.SetActive(true);
    // The server refuses a second grab of the same combination, so entry 0 fails while entry 1
    // still registers.
    QVERIFY(!shk.control.Registered(0));
    QVERIFY(shk.control.Registered(1));
    Type(QStringLiteral("ctrl+alt+p"));
    Type(QStringLiteral("F7"));
    // Ctrl+Alt+P goes to the other client, so only F7's index appears.
    QTRY_COMPARE(shk.indexes, QList<int>{1});
    shk.control.SetActive(false); // skips the refused entry
    QVERIFY(!shk.control.Registered(0) && !shk.control.Registered(1));
    // Closing the connection frees the grab for later tests.
    XCloseDisplay(other);
}

QTEST_MAIN(tst_SysHotKeyX11)
#include "tst_syshotkeyx11.moc"
