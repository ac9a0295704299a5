// Memory of the console's log against a bare QPlainTextEdit holding the same
// lines, in one run. Run by hand:
//   cmake --build build --target console_memory && build/bench/console_memory [lines, default 100000]
// Each side runs in a child process of its own (a fresh heap, nothing shared):
// the console window (its memo capped at TfrmPSConsole::MaxMemoLines) or a bare
// read-only QPlainTextEdit of the memo's size, font and cap (maximumBlockCount),
// both shown. Lines go in as a detector writes them, in bursts of 1000 with the
// event loop run in between; resident memory (VmRSS) and the heap in use
// (mallinfo2) are read after start, after the given number of lines and after
// as many again (the cap then drops one old line for each new one). Bytes per
// line beyond the text = (growth - the kept lines' UTF-16 text) / kept lines.
// Fails (status 1) when a side does not keep the lines it should.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "app/Unit4.h"
#include "ui/TMemo.h"

namespace {

struct Sample {
    long rssKiB = 0;
    long long heap = 0; // bytes malloc has handed out and not had back, mapped blocks included
};

struct Result {
    Sample start, full, capped;
    long long textBytes = 0; // the kept lines' UTF-16 text
    long long kept = 0;
    long long heldLines = 0; // what the widget reports it holds
    char firstKept[64] = {};
};

Sample Measure()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents(); // the memo lays out and paints on the pass after a change
    Sample s;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                s.rssKiB = std::atol(line + 6);
        std::fclose(f);
    }
    const struct mallinfo2 heap = mallinfo2();
    s.heap = static_cast<long long>(heap.uordblks + heap.hblkhd); // large blocks are mapped apart
    return s;
}

// The lines a detector writes, in the proportions of a scan storm: a port-6
// scan's three lines, a monitor port's one, now and then a flood line.
QString ConsoleLine(long long i)
{
    switch (i % 6) {
    case 0: // not empty: a bare QPlainTextEdit's first line takes its empty first block
        return QStringLiteral("*User has hit port %1*").arg(1024 + i % 40000);
    case 1:
    case 3:
        return QStringLiteral("\r");
    case 2:
        return QStringLiteral("*** Port Scan detected! ***");
    case 4:
        return QStringLiteral("User is trying to flood");
    default:
        return QStringLiteral("Listening on port %1").arg(i % 65536);
    }
}

template <class AppendBurst> void Feed(long long from, long long count, AppendBurst appendBurst)
{
    constexpr long long kBurst = 1000;
    QStringList burst;
    for (long long i = from; i < from + count; ++i) {
        burst.append(ConsoleLine(i));
        if (burst.size() == kBurst || i + 1 == from + count) {
            appendBurst(burst);
            burst.clear();
            QCoreApplication::processEvents();
        }
    }
}

Result RunConsole(long long lines)
{
    Result r;
    auto *console = new TfrmPSConsole;
    TMemo *memo = console->Memo1;
    console->show();
    memo->ClearLines();
    r.start = Measure();
    auto append = [&](const QStringList &burst) {
        for (const QString &line : burst)
            memo->AddLine(line);
    };
    Feed(0, lines, append);
    r.full = Measure();
    Feed(lines, lines, append);
    r.capped = Measure();
    r.heldLines = memo->LineCount();
    r.kept = std::min<long long>(TfrmPSConsole::MaxMemoLines, 2 * lines);
    for (int i = 0; i < memo->LineCount(); ++i)
        r.textBytes += 2LL * memo->Line(i).size();
    std::snprintf(r.firstKept, sizeof r.firstKept, "%s", memo->Line(0).toUtf8().constData());
    delete console;
    return r;
}

Result RunPlainTextEdit(long long lines)
{
    Result r;
    // The console memo's place, font and cap, on a bare widget.
    auto *console = new TfrmPSConsole;
    auto *edit = new QPlainTextEdit(console);
    edit->setGeometry(console->Memo1->geometry());
    edit->setFont(console->Memo1->font());
    edit->setReadOnly(true);
    edit->setUndoRedoEnabled(false);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setMaximumBlockCount(TfrmPSConsole::MaxMemoLines);
    console->Memo1->hide();
    console->show();
    r.start = Measure();
    // The lines as the memo shows them (a carriage return would split a
    // block), in one edit block a burst (one layout a burst, as the memo),
    // with no undo history (the console is read-only).
    auto append = [&](const QStringList &burst) {
        QTextCursor cursor(edit->document());
        cursor.beginEditBlock();
        for (const QString &line : burst)
            edit->appendPlainText(TMemo::DisplayText(line));
        cursor.endEditBlock();
    };
    Feed(0, lines, append);
    r.full = Measure();
    Feed(lines, lines, append);
    r.capped = Measure();
    r.heldLines = edit->document()->blockCount();
    r.kept = std::min<long long>(TfrmPSConsole::MaxMemoLines, 2 * lines);
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        r.textBytes += 2LL * b.text().size();
    std::snprintf(r.firstKept, sizeof r.firstKept, "%s", edit->document()->begin().text().toUtf8().constData());
    delete console;
    return r;
}

// Runs one side in a child process; its result comes back through a pipe.
bool RunChild(int argc, char **argv, Result (*side)(long long), long long lines, Result &out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        QApplication app(argc, argv);
        const Result r = side(lines);
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    size_t got = 0;
    auto *bytes = reinterpret_cast<char *>(&out);
    while (got < sizeof out) {
        const ssize_t n = read(fds[0], bytes + got, sizeof out - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == sizeof out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Print(const char *name, const Result &r, long long lines)
{
    auto perLine = [&](long long grown) { return double(grown - r.textBytes) / double(r.kept); };
    const long long rssGrowth = (r.capped.rssKiB - r.start.rssKiB) * 1024;
    const long long heapGrowth = r.capped.heap - r.start.heap;
    std::printf("%-16s %9ld %9ld %9ld %12lld %12lld %12lld %10.1f %10.1f\n", name, r.start.rssKiB, r.full.rssKiB,
                r.capped.rssKiB, r.start.heap / 1024, r.full.heap / 1024, r.capped.heap / 1024, perLine(rssGrowth),
                perLine(heapGrowth));
    std::printf("%-16s after %lld lines: RSS +%ld KiB; kept %lld lines, %lld bytes of text\n", "", lines,
                r.full.rssKiB - r.start.rssKiB, r.heldLines, r.textBytes);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const long long lines = argc > 1 ? std::atoll(argv[1]) : TfrmPSConsole::MaxMemoLines;
    if (lines <= 0) {
        std::fprintf(stderr, "usage: console_memory [lines > 0]\n");
        return 1;
    }
    Result console, bare;
    if (!RunChild(argc, argv, RunConsole, lines, console) || !RunChild(argc, argv, RunPlainTextEdit, lines, bare)) {
        std::fprintf(stderr, "a side did not run to its end\n");
        return 1;
    }
#if defined(__OPTIMIZE__)
    std::printf("build: %s, optimized\n", HARBINET_BUILD_TYPE);
#else
    std::printf("build: %s, not optimized\n", HARBINET_BUILD_TYPE);
#endif
    std::printf("%lld lines, then %lld more (the cap is %d lines)\n", lines, lines, TfrmPSConsole::MaxMemoLines);
    std::printf("%-16s %9s %9s %9s %12s %12s %12s %10s %10s\n", "", "RSS KiB", "", "", "heap KiB", "", "", "B/line",
                "B/line");
    std::printf("%-16s %9s %9s %9s %12s %12s %12s %10s %10s\n", "side", "start", "lines", "2x lines", "start", "lines",
                "2x lines", "(RSS)", "(heap)");
    Print("console (TMemo)", console, lines);
    Print("QPlainTextEdit", bare, lines);
    // Both must keep exactly the newest lines up to the cap.
    const long long expected = std::min<long long>(TfrmPSConsole::MaxMemoLines, 2 * lines);
    const std::string firstExpected = ConsoleLine(2 * lines - expected).toStdString();
    const std::string firstShown = TMemo::DisplayText(ConsoleLine(2 * lines - expected)).toStdString();
    for (const Result *r : {&console, &bare}) {
        const std::string &first = r == &console ? firstExpected : firstShown;
        if (r->heldLines != expected || first != r->firstKept) {
            std::fprintf(stderr, "a side kept %lld lines (expected %lld), the oldest \"%s\" (expected \"%s\")\n",
                         r->heldLines, expected, r->firstKept, first.c_str());
            return 1;
        }
    }
    return 0;
}
