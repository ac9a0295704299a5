// Appending lines to the console memo against appending to a bare
// QPlainTextEdit, in one run. *Append: each iteration appends the lines to a
// fresh, visible widget and lets the event loop lay it out once. *PerPass: a
// scan storm, where every line comes in a pass of the event loop of its own
// (one scan per socket notification); "paints" counts the paint events the
// widget's viewport got per 1000 lines.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include "BenchSupport.h"
#include "ui/TMemo.h"

namespace {

QString Line(long long i)
{
    return QStringLiteral("*User has hit port %1*").arg(i);
}

void BM_TMemoAppend(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TMemo memo;
        memo.SetScrollBars(TScrollStyle::ssVertical);
        memo.resize(251, 257);
        memo.show();
        for (int i = 0; i < lines; ++i)
            memo.AddLine(Line(i));
        QCoreApplication::processEvents(); // the one layout pass
        benchmark::DoNotOptimize(memo.TopLine());
        if (memo.LineCount() != lines) {
            bench::Fail(state, "the memo holds " + std::to_string(memo.LineCount()) + " of " + std::to_string(lines) +
                                   " lines");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

void BM_QPlainTextEditAppend(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.setReadOnly(true);
        edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit.resize(251, 257);
        edit.show();
        for (int i = 0; i < lines; ++i)
            edit.appendPlainText(Line(i));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(edit.verticalScrollBar()->maximum());
        if (edit.document()->blockCount() != lines) {
            bench::Fail(state, "the widget holds " + std::to_string(edit.document()->blockCount()) + " of " +
                                   std::to_string(lines) + " lines");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

// Counts the paint events an object receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QObject *watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    long long paints = 0;
};

// Lines, each followed by one pass of the event loop, then the event loop
// runs until the widget has shown the last one (bounded: a frame or two).
template <class Widget, class Append, class Shown>
void PerPass(benchmark::State &state, Widget &widget, QWidget *viewport, Append append, Shown shown)
{
    const int lines = static_cast<int>(state.range(0));
    PaintCounter counter(viewport);
    long long total = 0;
    for (auto _ : state) {
        for (int i = 0; i < lines; ++i) {
            append(Line(total + i));
            QCoreApplication::processEvents();
        }
        total += lines;
        QElapsedTimer waited;
        waited.start();
        while (!shown(total) && waited.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!shown(total)) {
            bench::Fail(state, "the widget did not show its last line");
            return;
        }
    }
    benchmark::DoNotOptimize(widget);
    state.SetItemsProcessed(total);
    state.counters["paints"] = benchmark::Counter(1000.0 * double(counter.paints) / double(std::max(1LL, total)));
}

void BM_TMemoAppendPerPass(benchmark::State &state)
{
    TMemo memo;
    memo.SetScrollBars(TScrollStyle::ssVertical);
    memo.SetMaxLines(100000);
    memo.resize(251, 257);
    memo.show();
    PerPass(
        state, memo, memo.viewport(), [&](const QString &line) { memo.AddLine(line); },
        [&](long long total) {
            return memo.LineCount() == std::min<long long>(total, 100000) && memo.verticalScrollBar()->maximum() > 0 &&
                   memo.TopLine() == memo.verticalScrollBar()->maximum();
        });
}

void BM_QPlainTextEditAppendPerPass(benchmark::State &state)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setUndoRedoEnabled(false);
    edit.setMaximumBlockCount(100000);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.resize(251, 257);
    edit.show();
    PerPass(
        state, edit, edit.viewport(), [&](const QString &line) { edit.appendPlainText(line); },
        [&](long long total) {
            QScrollBar *bar = edit.verticalScrollBar();
            return edit.document()->blockCount() == std::min<long long>(total, 100000) && bar->maximum() > 0 &&
                   bar->value() == bar->maximum();
        });
}

} // namespace

BENCHMARK(BM_TMemoAppendPerPass)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPlainTextEditAppendPerPass)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TMemoAppend)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The bare widget is far slower; 100,000 lines would take minutes.
BENCHMARK(BM_QPlainTextEditAppend)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::Run(argc, argv);
}
