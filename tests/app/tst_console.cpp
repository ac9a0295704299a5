/*
 * Tests the console window and the standard-output copy that AddConsoleLine and AddScanConsoleLine
 * make of each line. Each test gets a fresh global frmPSConsole and an exception handler that
 * collects messages, and cleanup fails the test if any exception reached it. The window tests
 * cover the heading, clearing, hiding instead of closing, and the line cap. The output tests
 * capture stdout with OutputCapture, strip time stamps with Unstamped, and check the text, the
 * journal priority prefixes, and the behaviour with a closed reader or no window.
 */
#include <cstdio>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QWindow>

#include "platform/ApplicationCore.h"
#include "ui/TButton.h"
#include "ui/TLabel.h"
#include "ui/TListBox.h"
#include "ui/TMemo.h"
#include "app/SensorLink.h"
#include "app/Unit4.h"
#include "sensor/TScanEvent.h"
#include "support/OutputCapture.h"
#include "Unstamped.h"

namespace {

// Returns the strings "0" to count-1 in order, used to fill the memo up to a known line count.
QStringList Numbered(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(QString::number(i));
    return lines;
}

} // namespace

class tst_Console : public QObject {
    Q_OBJECT

    QStringList exceptions_;

private Q_SLOTS:
    void init()
    {
        exceptions_.clear();
        // Exceptions passed to the handler are only collected here; cleanup compares the list with
        // an empty one, so any of them fails the test.
        ApplicationCore::SetExceptionHandler(
            [this](QObject *, const std::exception &e) { exceptions_.append(QString::fromUtf8(e.what())); });
        frmPSConsole = new TfrmPSConsole;
    }
    void cleanup()
    {
        delete frmPSConsole;
        frmPSConsole = nullptr;
        ApplicationCore::SetExceptionHandler({});
        QCOMPARE(exceptions_, QStringList());
    }

    void startsWithHeadingAndNoCloseBox()
    {
        QCOMPARE(frmPSConsole->Caption(), QStringLiteral("Console"));
        QCOMPARE(frmPSConsole->ClientWidth(), 351);
        QCOMPARE(frmPSConsole->ClientHeight(), 283);
        QVERIFY(!(frmPSConsole->windowFlags() & Qt::WindowCloseButtonHint));
        // The heading and an empty line come first, which is why later tests skip two lines with
        // mid(2).
        QCOMPARE(frmPSConsole->Memo1->Lines(), QStringList({"Status Console", ""}));
        QVERIFY(frmPSConsole->Memo1->ReadOnly());
        QCOMPARE(frmPSConsole->ListBox1->Count(), 0);
        QCOMPARE(frmPSConsole->ListBox2->Count(), 0);
        QCOMPARE(frmPSConsole->Label1->Caption(), QStringLiteral("Open Monitor ports"));
        QCOMPARE(frmPSConsole->Label2->Caption(), QStringLiteral("Open Fake ports"));
        QCOMPARE(frmPSConsole->Button1->Caption(), QStringLiteral("Close"));
        QCOMPARE(frmPSConsole->Button2->Caption(), QStringLiteral("Clear"));
    }

    void linesWrittenWhileHiddenAreKept()
    {
        QVERIFY(!frmPSConsole->isVisible());
        // A lone carriage return is kept in the memo as its own line.
        AddConsoleLine("\r");
        AddConsoleLine(std::string("Opening monitoring ports"));
        AddConsoleLine(QStringLiteral("Listening on port 60"));
        frmPSConsole->Show();
        QVERIFY(QTest::qWaitForWindowExposed(frmPSConsole));
        QCOMPARE(frmPSConsole->Memo1->Lines(),
                 QStringList({"Status Console", "", "\r", "Opening monitoring ports", "Listening on port 60"}));
    }

    void clearRemovesHeadingButNotPortLists()
    {
        frmPSConsole->ListBox1->AddItem("60");
        frmPSConsole->ListBox2->AddItem("1025");
        AddConsoleLine("Listening on port 60");
        frmPSConsole->Button2->Click();
        // Clear empties the memo, heading included, but leaves both port lists alone.
        QCOMPARE(frmPSConsole->Memo1->LineCount(), 0);
        AddConsoleLine("*User has hit port 60*");
        QCOMPARE(frmPSConsole->Memo1->Lines(), QStringList({"*User has hit port 60*"}));
        QCOMPARE(frmPSConsole->ListBox1->Items(), QStringList({"60"}));
        QCOMPARE(frmPSConsole->ListBox2->Items(), QStringList({"1025"}));
    }

    void closeHidesAndKeepsContent_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Close button") << false;
        // A window manager that draws a close box whatever the window asks for.
        QTest::newRow("window manager's close box") << true;
    }

    void closeHidesAndKeepsContent()
    {
        QFETCH(bool, closeBox);
        frmPSConsole->Show();
        QVERIFY(QTest::qWaitForWindowExposed(frmPSConsole));
        frmPSConsole->ListBox1->AddItem("60");
        AddConsoleLine("kept");
        if (closeBox) {
            // Sent to the window handle the way a window manager's close request would arrive, to
            // check that the window hides rather than being destroyed.
            QCloseEvent request; // as the window system delivers it
            QApplication::sendEvent(frmPSConsole->windowHandle(), &request);
        } else {
            frmPSConsole->Button1->Click();
        }
        // Hiding may happen through the event loop, so the check is retried until it holds.
        QTRY_VERIFY(!frmPSConsole->isVisible());
        QCOMPARE(frmPSConsole->Memo1->Lines().last(), QStringLiteral("kept"));
        QCOMPARE(frmPSConsole->ListBox1->Items(), QStringList({"60"}));
        // Hidden, not gone: it keeps logging and shows again with everything.
        AddConsoleLine("while hidden");
        frmPSConsole->Show();
        QVERIFY(QTest::qWaitForWindowExposed(frmPSConsole));
        QCOMPARE(frmPSConsole->Memo1->Lines().mid(frmPSConsole->Memo1->LineCount() - 2),
                 QStringList({"kept", "while hidden"}));
    }

    void keepsNewestLinesAtTheCap()
    {
        TMemo *memo = frmPSConsole->Memo1;
        const int cap = TfrmPSConsole::MaxMemoLines;
        QCOMPARE(cap, 100000);
        // Worked example with the cap of 100000: 99999 lines plus one reach exactly 100000 with
        // "0" still first; the next line drops "0", leaving "1" first.
        memo->SetLines(Numbered(cap - 1));
        AddConsoleLine("newest but one");
        QCOMPARE(memo->LineCount(), cap);
        QCOMPARE(memo->Lines().first(), QStringLiteral("0"));

        AddConsoleLine("newest");
        QCOMPARE(memo->LineCount(), cap);
        QCOMPARE(memo->Lines().first(), QStringLiteral("1"));
        QCOMPARE(memo->Lines().last(), QStringLiteral("newest"));
    }

    void floodOfLinesStaysAtTheCap()
    {
        TMemo *memo = frmPSConsole->Memo1;
        const int cap = TfrmPSConsole::MaxMemoLines;
        {
            OutputCapture quiet(stdout); // a hundred thousand lines need not reach the test log
            // cap + 10 lines push out the ten oldest, so the first kept line is number 10.
            for (int i = 0; i < cap + 10; ++i)
                frmPSConsole->AddConsoleLine(QStringLiteral("User is trying to flood %1").arg(i));
        }
        QCOMPARE(memo->LineCount(), cap);
        QCOMPARE(memo->Lines().first(), QStringLiteral("User is trying to flood 10"));
    }

    void linesAreCopiedToStandardOutput_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("output");
        // Lines made only of a carriage return appear in the memo but not on standard output.
        QTest::newRow("scan on port 6 without its separators")
            << QStringList({"\r", "*** Port Scan detected! ***", "\r"}) << QByteArray("*** Port Scan detected! ***\n");
        QTest::newRow("monitor hit") << QStringList({"*User has hit port 1024*"})
                                     << QByteArray("*User has hit port 1024*\n");
        QTest::newRow("empty line") << QStringList({""}) << QByteArray("\n");
        QTest::newRow("non-ASCII text as UTF-8")
            << QStringList({QString::fromUtf8("Closed port 1025 \u00e9")}) << QByteArray("Closed port 1025 \xc3\xa9\n");
        // Line breaks inside a message are written as \x0a and \x0d, so one message stays one
        // output line.
        QTest::newRow("a message of two lines stays one line")
            << QStringList({"Error 10048\nAddress in use\r"}) << QByteArray("Error 10048\\x0aAddress in use\\x0d\n");
    }

    void linesAreCopiedToStandardOutput()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, output);
        OutputCapture capture(stdout);
        QVERIFY(capture.Active());
        for (const QString &line : lines)
            AddConsoleLine(line);
        const QByteArray written = capture.Finish();
        // Newlines are counted on the raw output because Unstamped drops empty lines, which could
        // hide an extra or missing one.
        QCOMPARE(written.count('\n'), output.count('\n'));
        QCOMPARE(Unstamped(written), output);
        // The memo keeps every line unchanged, carriage returns and inner line breaks included,
        // after the two heading lines.
        QCOMPARE(frmPSConsole->Memo1->Lines().mid(2), lines);
    }

    // The window keeps the scan's own text; standard output names the
    // scanner and the port, as a warning for the journal.
    void scanLineNamesTheScanner_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("with a name") << QStringLiteral("dsl-7.example.net")
                                     << QByteArray(
                                            "*User has hit port 60* from 192.0.2.7 (dsl-7.example.net) to port 60\n");
        QTest::newRow("no name") << QString() << QByteArray("*User has hit port 60* from 192.0.2.7 () to port 60\n");
    }

    void scanLineNamesTheScanner()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, output);
        OutputCapture capture(stdout);
        // Standard output appends the address, the host name in parentheses (empty when there is
        // none) and the port; the memo gets only the text.
        AddScanConsoleLine(QStringLiteral("*User has hit port 60*"),
                           {QStringLiteral("192.0.2.7"), host, 60, QString(), QString()});
        QCOMPARE(Unstamped(capture.Finish()), output);
        QCOMPARE(frmPSConsole->Memo1->Lines().mid(2), QStringList({"*User has hit port 60*"}));
    }

    // With standard output as the journal, each line carries its priority.
    void journalPriorities()
    {
        OutputCapture capture(stdout);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(capture.FileName()).constData(), &st), 0);
        // Setting JOURNAL_STREAM to the capture file's device and inode, as systemd does, makes
        // the program treat standard output as the journal and prefix each line with a syslog
        // priority.
        qputenv("JOURNAL_STREAM",
                QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)));
        AddConsoleLine("Listening on port 60");
        AddScanConsoleLine(QStringLiteral("*User has hit port 60*"),
                           {QStringLiteral("127.0.0.7"), QString(), 60, QString(), QString()});
        AddConsoleLine(QStringLiteral("Error 10048"), logout::Priority::Error);
        // Unset before anything else runs, so later tests write lines without priority prefixes.
        qunsetenv("JOURNAL_STREAM");
        const QList<QByteArray> lines = capture.Finish().split('\n');
        // Three lines each end in a newline, so splitting gives a fourth, empty entry.
        QCOMPARE(lines.size(), 4);
        // Priorities 6 (informational), 4 (warning) and 3 (error) are each directly followed by
        // the time stamp's first digit.
        QVERIFY2(lines[0].startsWith("<6>2"), lines[0].constData());
        QVERIFY2(lines[1].startsWith("<4>2") && lines[1].endsWith(" from 127.0.0.7 () to port 60"),
                 lines[1].constData());
        QVERIFY2(lines[2].startsWith("<3>2") && lines[2].endsWith(" Error 10048"), lines[2].constData());
    }

    // What the packet sensor says about scans is a warning, like a
    // listener's scan line: the scan, its totals (the count a user looks
    // for), the sources it could not report and its stopping.
    void sensorLinesAreWarnings()
    {
        OutputCapture capture(stdout);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(capture.FileName()).constData(), &st), 0);
        qputenv("JOURNAL_STREAM",
                QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)));
        {
            TSensorLink link;
            TScanEvent event;
            event.Id = 7;
            TSensorAddress::Parse("203.0.113.9", event.Source);
            TSensorAddress::Parse("192.0.2.1", event.Destination);
            event.PortCount = 7;
            link.Handle(event);
            event.Phase = TScanEvent::TPhase::Updated;
            event.PortCount = 400;
            link.Handle(event);
            event.Phase = TScanEvent::TPhase::Ended;
            event.PortCount = 1000;
            // 2500 ms between the first and last packet is printed as 2.5 s.
            event.LastMs = event.FirstMs + 2500;
            link.Handle(event);
            TScanEvent suppressed;
            suppressed.Phase = TScanEvent::TPhase::Suppressed;
            suppressed.Count = 12;
            link.Handle(suppressed);
            TScanEvent stopped;
            stopped.Phase = TScanEvent::TPhase::Stopped;
            link.Handle(stopped);
        }
        qunsetenv("JOURNAL_STREAM");
        QList<QByteArray> lines = capture.Finish().split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        // Five events give four lines, and the end line is second, so only one line comes before
        // it from the start and the update together.
        QVERIFY2(lines.size() == 4, lines.join('\n').constData());
        QVERIFY2(lines[1].contains(" ended: 1000 ports in 2.5 s"), lines[1].constData());
        // Every line, the suppression and stop lines included, carries the warning priority 4.
        for (const QByteArray &line : lines)
            QVERIFY2(line.startsWith("<4>2"), line.constData());
    }

    void closedReaderDoesNotEndTheProgram()
    {
        int fds[2];
        // A pipe whose read end is closed: writing to it raises SIGPIPE, which by default ends the
        // process, or fails with EPIPE.
        QCOMPARE(::pipe(fds), 0);
        ::close(fds[0]); // nobody reads any more
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        AddConsoleLine("*User has hit port 60*");
        AddConsoleLine("User is trying to flood");
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // The memo still receives the lines even though their standard-output copies could not be
        // written.
        QCOMPARE(frmPSConsole->Memo1->Lines().mid(2),
                 QStringList({"*User has hit port 60*", "User is trying to flood"}));

        // Standard output works again once it is back.
        OutputCapture capture(stdout);
        // Once stdout points at a working file again, the copies appear again.
        AddConsoleLine("Closed port 60");
        QCOMPARE(Unstamped(capture.Finish()), QByteArray("Closed port 60\n"));
    }

    void standardOutputCopyWithoutConsoleWindow()
    {
        delete frmPSConsole;
        frmPSConsole = nullptr;
        OutputCapture capture(stdout);
        // With no console window the line still goes to standard output; cleanup's delete of the
        // null pointer does nothing.
        AddConsoleLine("Closed port 60");
        QCOMPARE(Unstamped(capture.Finish()), QByteArray("Closed port 60\n"));
    }
};

QTEST_MAIN(tst_Console)
#include "tst_console.moc"
