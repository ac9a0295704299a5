// The main window itself: its state after start, port 6 taken at start, the
// buttons, hiding and the hot key, the ISP address, the status texts and the
// firewall path. Runs in a private network namespace (it listens on port 6).

#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <QTimer>
#include <QUrl>

#include "ui/HotKey.h"
#include "platform/MessageWindow.h"
#include "platform/PrivilegedHelper.h"
#include "controls/SysHotKey.h"
#include "net/TBasicServerSocket.h"
#include "ui/TButton.h"
#include "ui/TLabel.h"
#include "ui/TSpeedButton.h"
#include "ui/TStatusBar.h"
#include "ui/TTimer.h"
#include "controls/UrlLabel.h"
#include "app/HelpFile.h"
#include "tst_mainwindow_fixture.h"
#include "support/SkipOrFail.h"

class tst_MainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt runs init and cleanup around every test function and every data row, so each one starts
    // with freshly built forms (frmPS, frmPSOptions and the rest) and leaves nothing behind for
    // the next.
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void stateAfterStart();
    void port6TakenAtStart();
    void port6NeedsPrivileges();
    void buttonsOpenTheirWindows();
    void hideThenHotKey();
    void minimizeThenHotKey();
    void newAddressShowsHiddenWindow();
    void settingsReadOnActivate();
    void openOptionsKeepUnsavedEdits();
    void controlsCarryTheirNames();
    void ispAddress_data();
    void ispAddress();
    void statusBarOverAConnectionsLife();
    void firewallPath_data();
    void firewallPath();
    void helpOpensThePage();

private:
    // Posts the message the system sends when the hot key fires: WM_HOTKEY to the hot key
    // control's handle, with Ctrl+Alt and 'P' packed by MakeLong. It is posted, not sent, so it
    // only takes effect once the event loop runs; that is why callers check its effect with QTRY_.
    static void PressHotKey()
    {
        QVERIFY(win::PostMessage(frmPS->shk->Handle(), win::WM_HOTKEY, 0,
                                 win::MakeLong(win::MOD_CONTROL | win::MOD_ALT, 'P')));
    }

    // Recreated by SetUp for every test. From the checks below, Boxes gathers the texts of the
    // message boxes shown and Opened gathers the URLs the program asked to open.
    TMainWindowFixture fx;
};

void tst_MainWindow::stateAfterStart()
{
    QCOMPARE(frmPS->Caption(), QStringLiteral("Harbinet"));
    QCOMPARE(frmPS->Width(), 203);
    QCOMPARE(frmPS->Left(), 2);
    QCOMPARE(frmPS->ClientHeight(), 320);
    QCOMPARE(frmPS->FormStyle(), TFormStyle::fsStayOnTop);
    QCOMPARE(frmPS->BorderIcons(), biSystemMenu);
    QCOMPARE(frmPS->Label1->Caption(), QStringLiteral("No activity"));
    QCOMPARE(frmPS->stat->SimpleText(), QStringLiteral("Listening for connection"));
    QVERIFY(!frmPS->timbut->Enabled());
    QVERIFY(!frmPS->Button2->Enabled());
    QVERIFY(!frmPS->CheckBox1->Checked());
    QCOMPARE(frmPS->Button3->Caption(), QStringLiteral("Fake Ports"));
    QCOMPARE(frmPS->timbut->Hint(), QStringLiteral("More time information"));
    QVERIFY(frmPS->shk->Active());
    QVERIFY(fx.Boxes.isEmpty());
    // Connect returns 0 once the loopback connection to port 6 is made; the label changes only
    // after the event loop has handled the accept.
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6), 0);
    QTRY_COMPARE(frmPS->Label1->Caption(), QStringLiteral("Port Scan Detected!"));
}

void tst_MainWindow::port6TakenAtStart()
{
    // The fixture's own listener holds port 6, so it is torn down first. Another holder then takes
    // the port, and a second SetUp meets it taken at start.
    fx.TearDown();
    THeldPort other(6);
    QVERIFY(other.Ok());
    fx.SetUp();
    QCOMPARE(fx.Boxes.size(), 1);
    const QString box = fx.Boxes.first();
    // The socket library's text, then the port, the reason and the remedy in Linux terms.
    QVERIFY2(box.startsWith(QStringLiteral("Error 10048 (Address already in use) Binding Socket")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("TCP port 6 is not watched: another program is listening on it")),
             qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("ss -ltnp 'sport = :6'")), qPrintable(box));

    // Nothing connected and nothing is watched: the window says so, not
    // "Remote host has disconnected" (and never "Listening for connection").
    const QString unwatched = QStringLiteral("port 6 not watched: in use by another program");
    QCOMPARE(frmPS->stat->SimpleText(), unwatched);
    QCOMPARE(frmPS->Edit4->Text(), unwatched);
    QCOMPARE(frmPS->Label1->Caption(), QStringLiteral("No activity"));
    // The rest of the window works, and the state stays.
    frmPS->Button3->Click();
    QCOMPARE(frmPS->Button3->Caption(), QStringLiteral("Close Ports"));
    frmPS->Button3->Click();
    QCOMPARE(frmPS->Button3->Caption(), QStringLiteral("Fake Ports"));
    QCOMPARE(frmPS->stat->SimpleText(), unwatched);
    QCOMPARE(fx.Boxes.size(), 1);
}

void tst_MainWindow::port6NeedsPrivileges()
{
    fx.TearDown();
    const TWithoutLowPorts user;
    // Without a way to drop low-port privilege the test cannot reach the failing bind, so it
    // skips, or fails when run on CI.
    if (!user.Active())
        SKIP_OR_FAIL_ON_CI("low ports need no privilege here, or it cannot be dropped");
    // The program asks its privileged helper for low ports; this one is missing.
    PrivilegedHelper &helper = PrivilegedHelper::Instance();
    // Points the helper at a path that does not exist, so asking it for port 6 fails during SetUp.
    // The helper is stopped once SetUp has made that attempt.
    helper.Start("/nonexistent/harbinet-helper");
    fx.SetUp();
    helper.Stop();
    QCOMPARE(fx.Boxes.size(), 1);
    const QString box = fx.Boxes.first();
    QVERIFY2(box.contains(QStringLiteral("10013")), qPrintable(box));
    // The box says why and names the one remedy.
    QVERIFY2(box.contains(QStringLiteral("the privileged helper /nonexistent/harbinet-helper is missing.\n"
                                         "To fix it: build the target harbinet-helper.")),
             qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("TCP port 6 is not watched: it needs privileges.")), qPrintable(box));
    const QString unwatched = QStringLiteral("port 6 not watched: needs privileges");
    QCOMPARE(frmPS->stat->SimpleText(), unwatched);
    QCOMPARE(frmPS->Edit4->Text(), unwatched);
}

void tst_MainWindow::buttonsOpenTheirWindows()
{
    frmPS->Button4->Click();
    QVERIFY(frmPSOptions->Visible());
    frmPS->Button6->Click();
    QVERIFY(frmPSConsole->Visible());
    // timbut starts disabled (see stateAfterStart), so it is enabled by hand before the click.
    frmPS->timbut->setEnabled(true);
    frmPS->timbut->Click();
    QVERIFY(frmPSTime->Visible());

    // The about box is modal: answer it as soon as it is up.
    bool wasModal = false;
    // The zero-delay timer fires inside the modal loop that SpeedButton3's click enters. There it
    // can observe the modal state and answer the box. Without it Click would not return until
    // someone closed the box.
    QTimer::singleShot(0, frmPSAbout, [&] {
        wasModal = frmPSAbout->IsModal();
        frmPSAbout->Button1->Click();
    });
    frmPS->SpeedButton3->Click();
    QVERIFY(wasModal);
    QVERIFY(!frmPSAbout->Visible());

    // Exit closes the main window, which ends the program.
    frmPS->Show();
    frmPS->Button5->Click();
    QVERIFY(fx.App().Terminated());
}

void tst_MainWindow::hideThenHotKey()
{
    frmPS->Show();
    frmPSConsole->Show();
    frmPSOptions->Show();
    frmPSTime->Show();
    // Hiding takes the console and options windows along, but the time window stays up.
    frmPS->SpeedButton2->Click();
    QVERIFY(!frmPS->Visible());
    QVERIFY(!frmPSConsole->Visible());
    QVERIFY(!frmPSOptions->Visible());
    QVERIFY(frmPSTime->Visible());

    // Only the main window comes back, in its normal state; the windows hidden with it stay
    // hidden.
    PressHotKey();
    QTRY_VERIFY(frmPS->Visible());
    QCOMPARE(frmPS->WindowState(), TWindowState::wsNormal);
    QVERIFY(!frmPSConsole->Visible());
    QVERIFY(!frmPSOptions->Visible());
}

void tst_MainWindow::minimizeThenHotKey()
{
    frmPS->Show();
    frmPS->SpeedButton1->Click();
    QTRY_COMPARE(frmPS->WindowState(), TWindowState::wsMinimized);
    PressHotKey();
    QTRY_COMPARE(frmPS->WindowState(), TWindowState::wsNormal);
    QVERIFY(frmPS->Visible());
}

// A connection from an address not seen before must bring a hidden main window back.
void tst_MainWindow::newAddressShowsHiddenWindow()
{
    frmPS->Show();
    frmPS->SpeedButton2->Click();
    QVERIFY(!frmPS->Visible());
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6), 0);
    QTRY_VERIFY(frmPS->Visible());

    // The same address again changes no text, so the window stays hidden.
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    frmPS->SpeedButton2->Click();
    LoopbackPeer again;
    QCOMPARE(again.Connect(6), 0);
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 10);
    QVERIFY(!frmPS->Visible());
}

// Both activation and showing reload the stored options, and either one discards text typed into
// the options window without saving.
void tst_MainWindow::settingsReadOnActivate()
{
    fx.SetOptions(QStringLiteral("/stored/fw"), false, QString(), false);
    frmPSOptions->Edit1->SetText(QStringLiteral("/typed/not/saved"));
    frmPS->FormActivate(frmPS);
    QCOMPARE(frmPSOptions->Edit1->Text(), QStringLiteral("/stored/fw"));
    frmPSOptions->Edit1->SetText(QStringLiteral("/typed/again"));
    frmPS->FormShow(frmPS);
    QCOMPARE(frmPSOptions->Edit1->Text(), QStringLiteral("/stored/fw"));
}

// Unlike settingsReadOnActivate, here the options window is open. Activating the main window then
// must not overwrite what is being edited there.
void tst_MainWindow::openOptionsKeepUnsavedEdits()
{
    fx.SetOptions(QString(), false, QString(), false);
    frmPS->Show();
    frmPS->SpeedButton2->Click();
    frmPSOptions->Show();
    QVERIFY(QTest::qWaitForWindowExposed(frmPSOptions));
    frmPSOptions->CheckBox1->SetChecked(true); // "Play WAV on Portscan", not saved yet
    // A scan from a new address shows the main window, which is then active.
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6), 0);
    QTRY_VERIFY(frmPS->Visible());
    frmPS->FormActivate(frmPS);
    QVERIFY(frmPSOptions->CheckBox1->Checked());
    // Closing the options window stores the edit; from then on the stored
    // values are read back as before.
    frmPSOptions->Close();
    QTRY_VERIFY(!frmPSOptions->Visible());
    frmPSOptions->CheckBox1->SetChecked(false);
    // The false set after closing was never stored, so reading back restores the true that closing
    // saved.
    frmPS->FormActivate(frmPS);
    QVERIFY(frmPSOptions->CheckBox1->Checked());
}

void tst_MainWindow::controlsCarryTheirNames()
{
    // Each pair names the objectName the control must carry.
    const std::pair<QObject *, const char *> controls[] = {{frmPS->Label1, "Label1"},
                                                           {frmPS->Label3, "Label3"},
                                                           {frmPS->Edit1, "Edit1"},
                                                           {frmPS->Label4, "Label4"},
                                                           {frmPS->Edit2, "Edit2"},
                                                           {frmPS->Label5, "Label5"},
                                                           {frmPS->Edit4, "Edit4"},
                                                           {frmPS->shk, "shk"},
                                                           {frmPS->CheckBox1, "CheckBox1"},
                                                           {frmPS->SpeedButton2, "SpeedButton2"},
                                                           {frmPS->SpeedButton1, "SpeedButton1"},
                                                           {frmPS->Label2, "Label2"},
                                                           {frmPS->Edit3, "Edit3"},
                                                           {frmPS->timbut, "timbut"},
                                                           {frmPS->Button4, "Button4"},
                                                           {frmPS->Button6, "Button6"},
                                                           {frmPS->Button5, "Button5"},
                                                           {frmPS->UrlLabel1, "UrlLabel1"},
                                                           {frmPS->Button1, "Button1"},
                                                           {frmPS->Button3, "Button3"},
                                                           {frmPS->Button2, "Button2"},
                                                           {frmPS->SpeedButton4, "SpeedButton4"},
                                                           {frmPS->SpeedButton3, "SpeedButton3"},
                                                           {frmPS->stat, "stat"},
                                                           {frmPS->sock, "sock"},
                                                           {frmPS->Timer1, "Timer1"}};
    QCOMPARE(frmPS->objectName(), QStringLiteral("frmPS"));
    for (const auto &[control, name] : controls) {
        // findChildren searches all descendants. Comparing with a one-element list proves the name
        // is unique and belongs to exactly that control.
        const QList<QObject *> found = frmPS->findChildren<QObject *>(QLatin1String(name));
        QVERIFY2(found == QList<QObject *>{control}, name);
    }
}

void tst_MainWindow::ispAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");
    QTest::newRow("four labels") << "a.b.c.d"
                                 << "http://www.c.d/";
    QTest::newRow("three labels") << "dsl-1.isp.example"
                                  << "http://www.isp.example/";
    QTest::newRow("two labels") << "isp.example"
                                << "";
    QTest::newRow("one label") << "localhost"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("trailing dot") << "host.example."
                                  << "http://www.example./";
}

void tst_MainWindow::ispAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, url);
    // Setting the host text alone decides whether Button2 is enabled.
    frmPS->Edit2->SetText(host);
    // Enabled only when there is an address to open.
    QCOMPARE(frmPS->Button2->Enabled(), !url.isEmpty());
    // Forced on and clicked even when no URL is expected, so the empty rows prove that a click
    // then opens nothing.
    frmPS->Button2->setEnabled(true);
    frmPS->Button2->Click();
    QCOMPARE(fx.Opened, url.isEmpty() ? QStringList() : QStringList{url});
}

// What the status bar shows for port 6 over a connection's life, as the
// socket engine reports it: listening, a connection accepted, data received,
// the peer gone (empty, then the disconnect); and for a connection refused
// because the set is full: empty, then the disconnect, with no accept handler
// call. Recorded after every information event and every read.
void tst_MainWindow::statusBarOverAConnectionsLife()
{
    QStringList statuses;
    int accepted = 0;
    // Each wrapper copies the original handler first and calls it before recording, so every entry
    // is the status that handler left behind.
    const auto info = frmPS->sock->OnInfo;
    frmPS->sock->OnInfo = [&](QObject *sender, TSockInfo code, TSocketBase *socket) {
        info(sender, code, socket);
        statuses << frmPS->stat->SimpleText();
    };
    const auto read = frmPS->sock->OnRead;
    frmPS->sock->OnRead = [&](QObject *sender, TSocketBase *socket) {
        read(sender, socket);
        statuses << frmPS->stat->SimpleText();
    };
    const auto accept = frmPS->sock->OnAccept;
    frmPS->sock->OnAccept = [&](QObject *sender, TSocketBase *socket) {
        // Counted before the original runs, so a refused connection, which never reaches this
        // handler, leaves the count unchanged.
        ++accepted;
        accept(sender, socket);
    };
    QCOMPARE(frmPS->stat->SimpleText(), QStringLiteral("Listening for connection"));

    const QString disconnected = QStringLiteral("Remote host has disconnected");
    LoopbackPeer peer;
    QCOMPARE(peer.Connect(6), 0);
    QTRY_COMPARE(accepted, 1);
    // The accept alone produces exactly one record; the data has not been sent yet.
    QCOMPARE(statuses, QStringList{QStringLiteral("Vedavezi zaravaed")});
    QVERIFY(peer.Send("x"));
    QTRY_VERIFY(statuses.size() > 1);
    peer.Close();
    QTRY_COMPARE(statuses.last(), disconnected);
    // Receiving is reported by the engine and by the read handler alike.
    const QStringList received = statuses.mid(1, statuses.size() - 3);
    QVERIFY2(!received.isEmpty() && received.count(QStringLiteral("ATTEMPTED FLOOD")) == received.size(),
             qPrintable(statuses.join(QLatin1Char('|'))));
    QCOMPARE(statuses.mid(statuses.size() - 2), (QStringList{QString(), disconnected}));

    // The set full: one held peer is as good as 70.
    frmPS->sock->MaxConnections = 1;
    LoopbackPeer held;
    QCOMPARE(held.Connect(6), 0);
    QTRY_COMPARE(accepted, 2);
    // Cleared after held is accepted, so only refused's records are compared.
    statuses.clear();
    LoopbackPeer refused;
    QCOMPARE(refused.Connect(6), 0);
    QVERIFY(refused.WaitClosedByServer(5000));
    QTRY_VERIFY(!statuses.isEmpty() && statuses.last() == disconnected);
    QCOMPARE(statuses, (QStringList{QString(), disconnected}));
    QCOMPARE(accepted, 2);
}

void tst_MainWindow::firewallPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("file");
    // The directory runs up to and including the last '/', and the file is the rest. Backslashes
    // and colons split nothing.
    QTest::newRow("absolute") << "/opt/fire wall/run fw"
                              << "/opt/fire wall/"
                              << "run fw";
    QTest::newRow("backslash and colon are plain") << "/srv/a:b\\c/fw"
                                                   << "/srv/a:b\\c/"
                                                   << "fw";
    QTest::newRow("no directory") << "C:\\fw\\run.exe"
                                  << ""
                                  << "C:\\fw\\run.exe";
    QTest::newRow("root") << "/fw"
                          << "/"
                          << "fw";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_MainWindow::firewallPath()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, file);
    QList<win::ShellExecuteRequest> requests;
    // Intercepts the shell launch. The request is recorded instead of run, and the handler returns
    // a fixed result.
    win::SetShellExecuteHandler([&](const win::ShellExecuteRequest &r) {
        requests << r;
        return intptr_t(42);
    });
    frmPSOptions->Edit1->SetText(path);
    frmPS->Button1->Click();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].Directory, directory);
    // A file name containing a colon is passed with a "./" prefix. "C:\fw\run.exe" has no '/', so
    // its directory is empty and its file becomes "./C:\fw\run.exe".
    QCOMPARE(requests[0].File, file.contains(u':') ? QStringLiteral("./") + file : file);
    QVERIFY(requests[0].Verb.isEmpty());
    QVERIFY(requests[0].Parameters.isEmpty());
    QCOMPARE(requests[0].ShowCmd, 5);
    QCOMPARE(requests[0].Owner, frmPS);
}

void tst_MainWindow::helpOpensThePage()
{
    // The test runner must provide the source directory. Without it the expected help path cannot
    // be built, and the test fails here.
    const QString source = qEnvironmentVariable("HARBINET_SOURCE_DIR");
    QVERIFY(!source.isEmpty());
    // Run from the build tree, the help page is the source tree's.
    QCOMPARE(DefaultHelpFile(), source + QStringLiteral("/resources/help/index.html"));
    fx.App().SetHelpFile(DefaultHelpFile());
    frmPS->SpeedButton4->Click();
    // The help button opens the help page as a file URL and nothing else.
    QCOMPARE(fx.Opened, QStringList{QUrl::fromLocalFile(DefaultHelpFile()).toString()});
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
