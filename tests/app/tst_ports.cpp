// The monitor-port and fake-port sets: log lines, console lists, names,
// failures and their independence. Runs in a private network namespace, so
// the default port lists are free.

#include <sys/resource.h>

#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "net/TBasicServerSocket.h"
#include "ui/TButton.h"
#include "ui/TLabel.h"
#include "ui/TStatusBar.h"
#include "tst_mainwindow_fixture.h"
#include "support/SkipOrFail.h"

namespace {

// These match the options window's defaults. Passing them to SetLists restores the default setup
// while changing the other list.
const QStringList DefaultMonitor = {"60", "120", "201", "407", "850", "1024", "1026"};
const QStringList DefaultFake = {"1025", "1027", "1028", "1029", "1030", "1045"};

// Builds the expected console lines, e.g. "Listening on port 60" for each port in order.
QStringList Prefixed(const char *prefix, const QStringList &ports)
{
    QStringList lines;
    for (const QString &port : ports)
        lines << QString::fromLatin1(prefix) + port;
    return lines;
}

// Closing logs the ports in the reverse of their opening order. The list is taken by value, so the
// caller's copy stays unchanged.
QStringList Reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

// Only direct children of the main window are collected. Listeners are named by set and position,
// e.g. "monport0", so filtering by prefix counts one set.
QStringList ListenerNames()
{
    QStringList names;
    for (const auto *listener : frmPS->findChildren<TBasicServerSocket *>(Qt::FindDirectChildrenOnly))
        names << listener->objectName();
    return names;
}

// Lowers the open-file limit for the life of the object.
class TFileLimit {
public:
    // Only the soft limit is lowered. The whole saved limit is restored on destruction, and
    // copying is deleted so that restore happens exactly once.
    explicit TFileLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~TFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    TFileLimit(const TFileLimit &) = delete;
    TFileLimit &operator=(const TFileLimit &) = delete;

private:
    rlimit saved_{};
};

} // namespace

class tst_Ports : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test starts from the fixture's set-up state and tears it down afterwards.
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void monitorDefaultList();
    void monitorLists_data();
    void monitorLists();
    void monitorPortZero();
    void monitorPortHeldByAnotherProgram();
    void monitorReopensFromScratch();
    void outOfDescriptors();
    void closeWhileScanIsHandled();
    void lowPortsRefused_data();
    void lowPortsRefused();
    void fakeDefaultList();
    void fakeHoldsSixteen();
    void setsAreIndependent();
    void emptyFakeListFlipsCaption();

private:
    TMainWindowFixture fx;
};

void tst_Ports::monitorDefaultList()
{
    QCOMPARE(frmPSOptions->ListBox1->Items(), DefaultMonitor);
    // The mark is the console's size before the click, so ConsoleSince(mark) returns only the
    // lines the click produced.
    qsizetype mark = fx.Console().size();
    // The first click opens the monitor set and the next one closes it.
    fx.ClickMonitor();
    QCOMPARE(fx.ConsoleSince(mark),
             QStringList({"\r", "Opening monitoring ports", "\r"}) + Prefixed("Listening on port ", DefaultMonitor));
    QCOMPARE(frmPSConsole->ListBox1->Items(), DefaultMonitor);
    QCOMPARE(ListenerNames().filter(QStringLiteral("monport")).size(), DefaultMonitor.size());
    // "monport6" is the seventh listener, with positions 0 to 6; it is named by position, not by
    // port number.
    QVERIFY(ListenerNames().contains(QStringLiteral("monport6")));

    LoopbackPeer scanner;
    QCOMPARE(scanner.Connect(850), 0);
    // A connection to a monitor port is reported once on the console.
    QTRY_COMPARE(fx.CountConsole(QStringLiteral("*User has hit port 850*")), 1);

    mark = fx.Console().size();
    fx.ClickMonitor();
    // Closing logs one line per port, in reverse list order.
    QCOMPARE(fx.ConsoleSince(mark), QStringList({"\r", "Attempting to shutdown Monitor ports"}) +
                                        Prefixed("Closed port ", Reversed(DefaultMonitor)));
    QVERIFY(frmPSConsole->ListBox1->Items().isEmpty());
    QVERIFY(ListenerNames().filter(QStringLiteral("monport")).isEmpty());
    // The scanner still connected is dropped, and the ports are free again.
    QVERIFY(scanner.WaitClosedByServer(5000));
    LoopbackPeer late;
    // ECONNREFUSED shows the listener on 1024 is gone.
    QCOMPARE(late.Connect(1024), ECONNREFUSED);
    // Port 6 is not part of the set.
    LoopbackPeer six;
    // The port 6 listener stays open after the set closes.
    QCOMPARE(six.Connect(6), 0);
}

void tst_Ports::monitorLists_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("openLines");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("closeLines");

    QTest::newRow("empty") << QStringList() << QStringList() << QStringList() << QStringList();
    // The duplicate entry fails to listen, yet it still counts in the set: it gets a listener, a
    // close line, and is left out of the console list.
    QTest::newRow("repeated port") << QStringList{"2000", "2000"}
                                   << QStringList{"Listening on port 2000", "Port 2000 already open - cannot listen"}
                                   << QStringList{"2000"} << QStringList{"Closed port 2000", "Closed port 2000"};
    // Port 6 is already held by the program's own listener, so that entry fails. Closing follows
    // reverse order: 2001 first, then 6.
    QTest::newRow("port 6 is taken") << QStringList{"6", "2001"}
                                     << QStringList{"Port 6 already open - cannot listen", "Listening on port 2001"}
                                     << QStringList{"2001"} << QStringList{"Closed port 2001", "Closed port 6"};
}

void tst_Ports::monitorLists()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, openLines);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, closeLines);
    fx.SetLists(entries, DefaultFake);

    qsizetype mark = fx.Console().size();
    fx.ClickMonitor();
    QCOMPARE(fx.ConsoleSince(mark), QStringList({"\r", "Opening monitoring ports", "\r"}) + openLines);
    QCOMPARE(frmPSConsole->ListBox1->Items(), listed);
    // Every entry gets a listener, failed ones included, so the count equals the number of
    // entries.
    QCOMPARE(ListenerNames().filter(QStringLiteral("monport")).size(), entries.size());
    // A port one of our own listeners holds is watched all the same.
    QCOMPARE(frmPS->stat->SimpleText(), QStringLiteral("Listening for connection"));

    mark = fx.Console().size();
    fx.ClickMonitor();
    QCOMPARE(fx.ConsoleSince(mark), QStringList({"\r", "Attempting to shutdown Monitor ports"}) + closeLines);
    QVERIFY(frmPSConsole->ListBox1->Items().isEmpty());
    QVERIFY(ListenerNames().filter(QStringLiteral("monport")).isEmpty());
}

void tst_Ports::monitorPortZero()
{
    // For port 0 the system picks a free port. The console list, the log line and Edit4 all show
    // the real port number.
    fx.SetLists({QStringLiteral("0")}, DefaultFake);
    const qsizetype mark = fx.Console().size();
    fx.ClickMonitor();
    const QStringList listed = frmPSConsole->ListBox1->Items();
    QCOMPARE(listed.size(), 1);
    const int port = listed.first().toInt();
    QVERIFY(port > 0);
    QCOMPARE(fx.ConsoleSince(mark).last(), QStringLiteral("Listening on port %1").arg(port));

    LoopbackPeer scanner;
    QCOMPARE(scanner.Connect(static_cast<uint16_t>(port)), 0);
    QTRY_COMPARE(fx.CountConsole(QStringLiteral("*User has hit port %1*").arg(port)), 1);
    QCOMPARE(frmPS->Edit4->Text(), QString::number(port));
}

// A monitor port another program holds is not watched: the window says so
// until the set is closed, whatever the scans show meanwhile.
void tst_Ports::monitorPortHeldByAnotherProgram()
{
    // THeldPort holds 2003 outside the main window, and Ok confirms it got the port.
    const THeldPort other(2003);
    QVERIFY(other.Ok());
    fx.SetLists({"2002", "2003", "2004"}, DefaultFake);
    fx.ClickMonitor();
    QCOMPARE(fx.CountConsole(QStringLiteral("Port 2003 already open - cannot listen")), 1);
    const QString unwatched = QStringLiteral("port 2003 not watched: in use by another program");
    QCOMPARE(frmPS->stat->SimpleText(), unwatched);
    QCOMPARE(frmPS->Edit4->Text(), unwatched);

    LoopbackPeer scanner;
    QCOMPARE(scanner.Connect(2002), 0);
    // A scan updates Edit4 but leaves the status bar's warning in place.
    QTRY_COMPARE(frmPS->Edit4->Text(), QStringLiteral("2002"));
    QCOMPARE(frmPS->stat->SimpleText(), unwatched);
    LoopbackPeer six;
    QCOMPARE(six.Connect(6), 0);
    QTRY_COMPARE(frmPS->Edit4->Text(), QStringLiteral("Harbinet reserved (low)"));
    QCOMPARE(frmPS->stat->SimpleText(), unwatched);

    // Closed, the set needs no watching: port 6's own news shows again.
    fx.ClickMonitor();
    // Closing the set clears the unwatched ports, so the status bar shows port 6's text again.
    QCOMPARE(frmPS->stat->SimpleText(), QStringLiteral("Vedavezi zaravaed"));
    QVERIFY(frmPS->Unwatched().IsEmpty());
}

void tst_Ports::monitorReopensFromScratch()
{
    fx.SetLists({"2100", "2101", "2102"}, DefaultFake);
    fx.ClickMonitor();
    fx.ClickMonitor();
    // The list of that moment counts, and names start from 0 again.
    frmPSOptions->ListBox1->SetItems({"2103"});
    fx.ClickMonitor();
    QCOMPARE(ListenerNames().filter(QStringLiteral("monport")), QStringList{QStringLiteral("monport0")});
    QCOMPARE(frmPSConsole->ListBox1->Items(), QStringList{QStringLiteral("2103")});
    LoopbackPeer old;
    // The old port 2100 is no longer listening.
    QCOMPARE(old.Connect(2100), ECONNREFUSED);
}

void tst_Ports::outOfDescriptors()
{
    QStringList entries;
    for (int port = 4000; port < 4040; ++port)
        entries << QString::number(port);
    fx.SetLists(entries, DefaultFake);
    // This counts the descriptors open right now under /proc/self/fd.
    const auto open = static_cast<rlim_t>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());

    qsizetype mark;
    {
        // With the limit at that count plus 8, some listeners open before one fails. The limit
        // applies only around the click and is restored before the checks.
        const TFileLimit limit(open + 8);
        mark = fx.Console().size();
        fx.ClickMonitor();
    }
    const QStringList lines = fx.ConsoleSince(mark);
    const QString outOfBuffers = QStringLiteral("Out of buffer space: Try setting less monitoring ports");
    // The failure message comes last and appears only once, so opening stops at the first failure.
    QCOMPARE(lines.last(), outOfBuffers);
    QCOMPARE(lines.count(outOfBuffers), 1);
    const qsizetype listening = lines.filter(QStringLiteral("Listening on port ")).size();
    QVERIFY(listening > 0);
    QVERIFY(listening < entries.size());
    // The rest of the list was not tried; the failed entry is part of the set.
    QCOMPARE(frmPSConsole->ListBox1->Items(), entries.mid(0, listening));
    // The failed entry still has a listener, e.g. 5 ports listening means 6 listeners.
    QCOMPARE(ListenerNames().filter(QStringLiteral("monport")).size(), listening + 1);
}

void tst_Ports::closeWhileScanIsHandled()
{
    fx.SetLists({QStringLiteral("2200")}, DefaultFake);
    fx.ClickMonitor();
    auto *listener = frmPS->findChild<TBasicServerSocket *>(QStringLiteral("monport0"));
    QVERIFY(listener);
    // The user clears "Monitor ports Active" while the scan's handler pumps messages.
    listener->OnAccept = [](QObject *sender, TSocketBase *connection) {
        // The zero-delay timer fires while the handler pumps events, so the set is closed and its
        // listeners removed while this listener's accept handler is still on the stack.
        QTimer::singleShot(0, frmPS, [] { TMainWindowFixture::ClickMonitor(); });
        frmPS->dummySockAccept(sender, connection);
    };
    // The QPointer becomes null when the listener is deleted, which lets the test wait for that
    // deletion.
    const QPointer<TBasicServerSocket> watched(listener);
    LoopbackPeer scanner;
    QCOMPARE(scanner.Connect(2200), 0);
    // The test waits until the time window's memo has five lines before checking the console.
    QTRY_COMPARE(frmPSTime->Memo1->LineCount(), 5);
    QCOMPARE(fx.CountConsole(QStringLiteral("*User has hit port 2200*")), 1);
    QCOMPARE(fx.CountConsole(QStringLiteral("Closed port 2200")), 1);
    QVERIFY(frmPSConsole->ListBox1->Items().isEmpty());
    QVERIFY(ListenerNames().filter(QStringLiteral("monport")).isEmpty());
    // Freed once its handler has returned: the port closes and the scanner is dropped.
    QTRY_VERIFY(watched.isNull());
    QVERIFY(scanner.WaitClosedByServer(5000));
    LoopbackPeer late;
    QCOMPARE(late.Connect(2200), ECONNREFUSED);
}

void tst_Ports::lowPortsRefused_data()
{
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<QStringList>("openLines");
    QTest::addColumn<QStringList>("listed");
    // Under the defaults, each port below 1024 is refused and 1024 and 1026 open. In the fake
    // list, 1025 opens and 80 is refused.
    const QStringList refused = {
        "Port 60 needs privileges - cannot listen", "Port 120 needs privileges - cannot listen",
        "Port 201 needs privileges - cannot listen", "Port 407 needs privileges - cannot listen",
        "Port 850 needs privileges - cannot listen"};
    QTest::newRow("monitor") << true
                             << QStringList({"\r", "Opening monitoring ports", "\r"}) + refused +
                                    QStringList({"Listening on port 1024", "Listening on port 1026"})
                             << QStringList({"1024", "1026"});
    QTest::newRow("fake") << false
                          << QStringList({"\r", "Attempting to open pseudo ports", "Opened socket 1025",
                                          "Port 80 needs privileges - cannot listen"})
                          << QStringList({"1025"});
}

// As an ordinary user: every refused port says so, the others open.
void tst_Ports::lowPortsRefused()
{
    QFETCH(bool, monitor);
    QFETCH(QStringList, openLines);
    QFETCH(QStringList, listed);
    fx.SetLists(DefaultMonitor, {"1025", "80"});
    // The port restriction lasts as long as this object. When it cannot be put in place, the test
    // skips, or fails on CI.
    const TWithoutLowPorts user;
    if (!user.Active())
        SKIP_OR_FAIL_ON_CI("low ports need no privilege here, or it cannot be dropped");
    const qsizetype mark = fx.Console().size();
    if (monitor)
        fx.ClickMonitor();
    else
        frmPS->Button3->Click();
    QCOMPARE(fx.ConsoleSince(mark), openLines);
    QCOMPARE((monitor ? frmPSConsole->ListBox1 : frmPSConsole->ListBox2)->Items(), listed);
}

void tst_Ports::fakeDefaultList()
{
    QCOMPARE(frmPSOptions->ListBox2->Items(), DefaultFake);
    qsizetype mark = fx.Console().size();
    frmPS->Button3->Click();
    // Button3 toggles the fake set, and its caption switches between "Close Ports" and "Fake
    // Ports".
    QCOMPARE(frmPS->Button3->Caption(), QStringLiteral("Close Ports"));
    QCOMPARE(fx.ConsoleSince(mark),
             QStringList({"\r", "Attempting to open pseudo ports"}) + Prefixed("Opened socket ", DefaultFake));
    QCOMPARE(frmPSConsole->ListBox2->Items(), DefaultFake);
    // "fakeport5" is the sixth listener, one for each of the six defaults.
    QVERIFY(ListenerNames().contains(QStringLiteral("fakeport5")));

    mark = fx.Console().size();
    frmPS->Button3->Click();
    QCOMPARE(frmPS->Button3->Caption(), QStringLiteral("Fake Ports"));
    QCOMPARE(fx.ConsoleSince(mark), QStringList({"\r", "Attempting to shutdown psuedo ports"}) +
                                        Prefixed("Closed port ", Reversed(DefaultFake)));
    QVERIFY(frmPSConsole->ListBox2->Items().isEmpty());
    QVERIFY(ListenerNames().filter(QStringLiteral("fakeport")).isEmpty());
}

void tst_Ports::fakeHoldsSixteen()
{
    fx.SetLists(DefaultMonitor, {QStringLiteral("1025")});
    frmPS->Button3->Click();
    const QString status = frmPS->stat->SimpleText();
    const qsizetype mark = fx.Console().size();
    auto *listener = frmPS->findChild<TBasicServerSocket *>(QStringLiteral("fakeport0"));
    QVERIFY(listener);

    // One at a time, each held before the next connects, so that the
    // seventeenth is the one refused (the kernel's listen queue of 4096
    // would take them all at once).
    LoopbackPeer held[16];
    // Waiting for each connection to be counted keeps the seventeenth one arriving at a full
    // listener.
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(held[i].Connect(1025), 0);
        QTRY_COMPARE(listener->Connections().Count(), i + 1);
    }
    LoopbackPeer refused;
    // The kernel completes the connection, so Connect succeeds, and the program then closes it.
    QCOMPARE(refused.Connect(1025), 0);
    QVERIFY(refused.WaitClosedByServer(5000));
    QTRY_COMPARE(listener->Connections().Count(), 16);
    // Accepted silently: nothing in the window, the status bar or the console.
    QCOMPARE(frmPS->Label1->Caption(), QStringLiteral("No activity"));
    QVERIFY(frmPS->Edit1->Text().isEmpty());
    QCOMPARE(frmPS->stat->SimpleText(), status);
    QCOMPARE(fx.Console().size(), mark);
    // The first held connection is still open: the refusal closed only the newcomer.
    QVERIFY(!held[0].WaitClosedByServer(0));
}

void tst_Ports::setsAreIndependent()
{
    fx.SetLists({"3000"}, {"3000", "3001"});
    fx.ClickMonitor();
    qsizetype mark = fx.Console().size();
    frmPS->Button3->Click();
    QCOMPARE(fx.ConsoleSince(mark),
             QStringList({"\r", "Attempting to open pseudo ports", "Port 3000 already Open", "Opened socket 3001"}));
    QCOMPARE(frmPSConsole->ListBox2->Items(), QStringList{"3001"});

    // Closing the fake set leaves the monitor set and port 6 listening.
    frmPS->Button3->Click();
    // The monitor set still lists 3000.
    QCOMPARE(frmPSConsole->ListBox1->Items(), QStringList{"3000"});
    LoopbackPeer scanner;
    QCOMPARE(scanner.Connect(3000), 0);
    QTRY_COMPARE(fx.CountConsole(QStringLiteral("*User has hit port 3000*")), 1);

    // Closing the monitor set leaves a fake set alone.
    fx.ClickMonitor();
    // The fake set now opens first and gets 3000, so reopening the monitor set fails on that port.
    frmPS->Button3->Click();
    QCOMPARE(frmPSConsole->ListBox2->Items(), (QStringList{"3000", "3001"}));
    fx.ClickMonitor();
    QCOMPARE(fx.CountConsole(QStringLiteral("Port 3000 already open - cannot listen")), 1);
    // A fake port is bait, not a watcher: the monitor port it holds is not watched.
    QCOMPARE(frmPS->stat->SimpleText(), QStringLiteral("port 3000 not watched: held by a fake port"));
    fx.ClickMonitor();
    // Closing the monitor set leaves both fake ports in place.
    QCOMPARE(frmPSConsole->ListBox2->Items(), (QStringList{"3000", "3001"}));
    LoopbackPeer fake;
    QCOMPARE(fake.Connect(3000), 0);
    LoopbackPeer six;
    QCOMPARE(six.Connect(6), 0);
    mark = fx.Console().size();
    frmPS->Button3->Click();
    QCOMPARE(fx.ConsoleSince(mark),
             QStringList({"\r", "Attempting to shutdown psuedo ports", "Closed port 3001", "Closed port 3000"}));
}

void tst_Ports::emptyFakeListFlipsCaption()
{
    // With an empty fake list, the caption still flips both ways, and the log holds only the two
    // headers.
    fx.SetLists(DefaultMonitor, {});
    const qsizetype mark = fx.Console().size();
    frmPS->Button3->Click();
    QCOMPARE(frmPS->Button3->Caption(), QStringLiteral("Close Ports"));
    frmPS->Button3->Click();
    QCOMPARE(frmPS->Button3->Caption(), QStringLiteral("Fake Ports"));
    QCOMPARE(fx.ConsoleSince(mark),
             QStringList({"\r", "Attempting to open pseudo ports", "\r", "Attempting to shutdown psuedo ports"}));
}

// QTEST_MAIN creates a full application object, since the tests drive the main window.
QTEST_MAIN(tst_Ports)
#include "tst_ports.moc"
