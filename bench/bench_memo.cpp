// Appending lines to the console memo against appending to a bare
// QPlainTextEdit, in one run. Each iteration appends kLines lines to a fresh,
// visible widget and lets the event loop lay it out once.
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include "BenchSupport.h"
#include "ui/TMemo.h"

namespace {

QString Line(int i)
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

} // namespace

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
