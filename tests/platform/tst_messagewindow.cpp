// Message windows and the blocking wait of the application core.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QTest>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "platform/MessageWindow.h"

class tst_MessageWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Messages posted to two windows arrive in the order they were posted across both, interleaved
    // as a1 b2 a3 b4, not grouped per window.
    void postingOrderHoldsAcrossWindows()
    {
        std::vector<std::string> log;
        const win::HWND a = win::AllocateHWnd([&](win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
            log.push_back("a" + std::to_string(m));
            return 0;
        });
        const win::HWND b = win::AllocateHWnd([&](win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
            log.push_back("b" + std::to_string(m));
            return 0;
        });
        QVERIFY(win::PostMessage(a, 1, 0, 0));
        QVERIFY(win::PostMessage(b, 2, 0, 0));
        QVERIFY(win::PostMessage(a, 3, 0, 0));
        QVERIFY(win::PostMessage(b, 4, 0, 0));
        // qWaitFor keeps the Qt event loop running for up to 5 seconds, and nothing else here runs
        // it to deliver the posted messages.
        QVERIFY(QTest::qWaitFor([&] { return log.size() == 4; }, 5000));
        QCOMPARE(log, (std::vector<std::string>{"a1", "b2", "a3", "b4"}));
        win::DeallocateHWnd(a);
        win::DeallocateHWnd(b);
    }

    void deadWindowGetsNothing()
    {
        int received = 0;
        const win::HWND old = win::AllocateHWnd([&](win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT {
            ++received;
            return 0;
        });
        QVERIFY(win::PostMessage(old, 1, 0, 0)); // queued, then the window goes
        win::DeallocateHWnd(old);
        QVERIFY(!win::IsWindow(old));
        // Once deallocated the handle refuses posts, and SendMessage gives 0.
        QVERIFY(!win::PostMessage(old, 2, 0, 0));
        QCOMPARE(win::SendMessage(old, 3, 0, 0), win::LRESULT(0));

        int fresh = 0;
        const win::HWND next = win::AllocateHWnd([&](win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT {
            ++fresh;
            return 0;
        });
        // The new handle must differ from the old one, so the message still queued for old cannot
        // reach the new window; received staying 0 shows it was dropped.
        QVERIFY(next != old);
        QVERIFY(win::PostMessage(next, 4, 0, 0));
        QVERIFY(QTest::qWaitFor([&] { return fresh == 1; }, 5000));
        QCOMPARE(received, 0);
        QCOMPARE(fresh, 1);
        win::DeallocateHWnd(next);
    }

    void handleMessageBlocksUntilSomethingArrives()
    {
        bool got = false;
        const win::HWND wnd = win::AllocateHWnd([&](win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT {
            got = true;
            return 0;
        });
        // The post comes from a Qt timer 100 ms later, so HandleMessage must both block and
        // dispatch Qt timers for the loop to end; the cap of 1000 calls keeps a broken wait from
        // looping forever.
        QTimer::singleShot(100, [wnd] { win::PostMessage(wnd, 1, 0, 0); });
        int calls = 0;
        while (!got && calls < 1000) {
            ApplicationCore::HandleMessage();
            ++calls;
        }
        QVERIFY(got);
        QVERIFY2(calls <= 5, "HandleMessage returned without waiting"); // a spinning wait makes hundreds
        win::DeallocateHWnd(wnd);
    }

    void setTerminatedWakesTheWait()
    {
        bool safetyFired = false;
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, [&] { safetyFired = true; });
        safety.start(10000);
        // SetTerminated is called from another thread while the main thread sits in HandleMessage,
        // so it has to wake that wait; the 10-second safety timer ends the loop if nothing does,
        // and the test then fails.
        std::thread other([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ApplicationCore::SetTerminated(true);
        });
        while (!ApplicationCore::Terminated() && !safetyFired)
            ApplicationCore::HandleMessage();
        // Joins first, so the thread has finished before Terminated is read and before the test
        // returns.
        other.join();
        QVERIFY(!safetyFired);
        QVERIFY(ApplicationCore::Terminated());
        ApplicationCore::HandleMessage(); // returns at once while terminating
        // Clears the flag again so later waits in this process block as before.
        ApplicationCore::SetTerminated(false);
    }
};

QTEST_GUILESS_MAIN(tst_MessageWindow)
#include "tst_messagewindow.moc"
