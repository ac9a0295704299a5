/*
 * Tests the Windows-style hot-key calls on an X server. A message window logs every message it
 * gets, hot keys are registered on it, and xdotool sends real key strokes so WM_HOTKEY messages
 * arrive through the event loop. init gives each test a fresh window and an empty log. cleanup
 * unregisters ids 0 to 7 and then frees the window, so every test keeps its ids in that range.
 * Besides plain delivery, the tests cover lock keys, a grab held by another X client, duplicates
 * and bad input.
 */
#include <vector>

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "ui/HotKey.h"
#include "platform/MessageWindow.h"
#include "ui/VirtualKeys.h"

// After Qt: Xlib's macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

struct Message {
    win::UINT Msg;
    win::WPARAM WParam;
    win::LPARAM LParam;
};

// Waits up to ten seconds. It returns true only for a normal exit with code 0, so a missing
// program or a timeout counts as failure.
bool RunXdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The lock modifiers currently in force on the server.
unsigned LockState()
{
    // Opens its own connection to the default display; if that fails, the result reads as no
    // locks.
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 0;
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    XCloseDisplay(dpy);
    // Of the pointer's modifier mask, only LockMask and Mod2Mask are kept, the two masks the
    // lock-key rows expect.
    return mask & (LockMask | Mod2Mask);
}

} // namespace

class tst_HotKey : public QObject {
    Q_OBJECT
private:
    std::vector<Message> received_;
    win::HWND wnd_ = 0;

    // Counts WM_HOTKEY messages whose WParam equals the id; any other message the window got is
    // ignored.
    int HotKeys(int id) const
    {
        int n = 0;
        for (const Message &m : received_)
            n += m.Msg == win::WM_HOTKEY && m.WParam == id;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(RunXdotool({QStringLiteral("version")}), "xdotool is needed");
    }

    void init()
    {
        received_.clear();
        // Every message is logged with its parameters, so tests can check both the id and the
        // LParam.
        wnd_ = win::AllocateHWnd([this](win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
            received_.push_back({msg, w, l});
            return 0;
        });
    }

    void cleanup()
    {
        // Ids never registered by the finished test just fail to unregister, and the result is
        // ignored.
        for (int id = 0; id < 8; ++id)
            win::UnregisterHotKey(wnd_, id);
        win::DeallocateHWnd(wnd_);
    }

    void deliversHotKeyMessage()
    {
        QVERIFY(win::RegisterHotKey(wnd_, 0, win::MOD_CONTROL | win::MOD_ALT, 'P'));
        QVERIFY(RunXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+p")}));
        QTRY_COMPARE(HotKeys(0), 1);
        // The first message's LParam must equal the registered modifiers and key combined with
        // win::MakeLong.
        QCOMPARE(received_.front().LParam, win::MakeLong(win::MOD_CONTROL | win::MOD_ALT, 'P'));
        QVERIFY(RunXdotool({QStringLiteral("key"), QStringLiteral("p")})); // no modifiers: not ours
        QVERIFY(RunXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+p")}));
        QTRY_COMPARE(HotKeys(0), 2);
    }

    void deliversWithLockKeys_data()
    {
        QTest::addColumn<QString>("lockKey");
        QTest::addColumn<unsigned>("mask");
        QTest::newRow("Num Lock") << "Num_Lock" << unsigned(Mod2Mask);
        QTest::newRow("Caps Lock") << "Caps_Lock" << unsigned(LockMask);
    }

    void deliversWithLockKeys()
    {
        QFETCH(QString, lockKey);
        QFETCH(unsigned, mask);
        QVERIFY(win::RegisterHotKey(wnd_, 0, win::MOD_CONTROL | win::MOD_ALT, 'P'));
        QVERIFY(RunXdotool({QStringLiteral("key"), lockKey}));
        // Confirms that the lock from the data row is really on before the hot key is pressed.
        QCOMPARE(LockState(), mask);
        const bool sent = RunXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+p")});
        QVERIFY(RunXdotool({QStringLiteral("key"), lockKey})); // back off for the next test
        // Checked only after the lock is toggled back, so a failed send never leaves the lock on
        // for later rows.
        QVERIFY(sent);
        QTRY_COMPARE(HotKeys(0), 1);
        QCOMPARE(LockState(), 0u);
    }

    void failsWhileAnotherClientHoldsTheKey()
    {
        Display *other = XOpenDisplay(nullptr);
        QVERIFY(other);
        const KeyCode p = XKeysymToKeycode(other, XK_p);
        // ControlMask with Mod1Mask is the grab matching the Control and Alt pair that is
        // registered below.
        XGrabKey(other, p, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
        // XSync makes the grab reach the server before our registration is tried.
        XSync(other, False);
        QVERIFY(!win::RegisterHotKey(wnd_, 0, win::MOD_CONTROL | win::MOD_ALT, 'P'));
        XCloseDisplay(other); // the other client leaves, its grab goes with it
        // A refused registration left no partial grabs behind: it now succeeds.
        QVERIFY(win::RegisterHotKey(wnd_, 0, win::MOD_CONTROL | win::MOD_ALT, 'P'));
        QVERIFY(RunXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+p")}));
        QTRY_COMPARE(HotKeys(0), 1);
    }

    void unregisterStopsDelivery()
    {
        QVERIFY(win::RegisterHotKey(wnd_, 0, win::MOD_CONTROL | win::MOD_ALT, 'P'));
        QVERIFY(win::RegisterHotKey(wnd_, 1, win::MOD_CONTROL | win::MOD_ALT, 'Q'));
        QVERIFY(win::UnregisterHotKey(wnd_, 0));
        // Unregistering an id a second time fails.
        QVERIFY(!win::UnregisterHotKey(wnd_, 0));
        QVERIFY(RunXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+p")}));
        QVERIFY(RunXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+q")}));
        // Events arrive in order: once Q's message is here, P's would be too.
        QTRY_COMPARE(HotKeys(1), 1);
        QCOMPARE(HotKeys(0), 0);
    }

    void refusesDuplicatesAndBadInput()
    {
        QVERIFY(win::RegisterHotKey(wnd_, 0, win::MOD_CONTROL | win::MOD_ALT, 'P'));
        QVERIFY(!win::RegisterHotKey(wnd_, 1, win::MOD_CONTROL | win::MOD_ALT, 'P')); // taken by us
        QVERIFY(!win::RegisterHotKey(987654, 2, win::MOD_CONTROL, 'P'));              // no such window
        QVERIFY(!win::RegisterHotKey(wnd_, 3, win::MOD_CONTROL, 0xFF));               // no such key
        // VK_F1 + 11 is F12, the key pressed below with shift and super.
        QVERIFY(win::RegisterHotKey(wnd_, 4, win::MOD_SHIFT | win::MOD_WIN, win::VK_F1 + 11));
        QVERIFY(win::RegisterHotKey(wnd_, 5, win::MOD_CONTROL, win::VK_NUMPAD0 + 5));
        QVERIFY(RunXdotool({QStringLiteral("key"), QStringLiteral("shift+super+F12")}));
        QTRY_COMPARE(HotKeys(4), 1);
    }
};

QTEST_MAIN(tst_HotKey)
#include "tst_hotkey.moc"
