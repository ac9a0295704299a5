#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "ui/Clipboard.h"
#include "ui/TMemo.h"
#include "ui/TMemoLines.h"

// The compact line store under the memo, and what the memo shows and copies
// from it: empty and very long lines, characters outside the basic plane,
// lines dropped at the cap.
class tst_MemoLines : public QObject {
    Q_OBJECT

private:
    static QStringList Kept(const TMemoLines &store)
    {
        QStringList lines;
        for (int i = 0; i < store.Count(); ++i)
            lines.append(store.Line(i));
        return lines;
    }

    static QString Long(int units, QChar c) { return QString(units, c); }

private Q_SLOTS:
    void keepsLinesExactly_data()
    {
        QTest::addColumn<QStringList>("lines");
        const int block = static_cast<int>(TMemoLines::BlockUnits);
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
        QTest::newRow("none") << QStringList{};
        QTest::newRow("empty lines") << QStringList{QString(), QString(), QStringLiteral("x"), QString()};
        QTest::newRow("outside the basic plane")
            << QStringList{face, QStringLiteral("a") + face + QStringLiteral("b"), face.repeated(3)};
        QTest::newRow("exactly one block")
            << QStringList{QStringLiteral("a"), Long(block - 1, u'b'), QStringLiteral("c")};
        QTest::newRow("longer than a block")
            << QStringList{QStringLiteral("a"), Long(block + 1, u'b'), QStringLiteral("c")};
        QTest::newRow("long lines in a row") << QStringList{Long(3 * block, u'x'), Long(block, u'y'), QString()};
        // A surrogate pair split by a block's end would corrupt both halves.
        QTest::newRow("pair at a block's end") << QStringList{Long(block - 1, u'a'), face, face};
        QTest::newRow("control characters")
            << QStringList{QStringLiteral("\r"), QStringLiteral("a\nb"), QStringLiteral("\r\n"), QString(QChar(0))};
    }

    void keepsLinesExactly()
    {
        QFETCH(QStringList, lines);
        TMemoLines store;
        qsizetype text = 0;
        for (const QString &line : lines) {
            store.Append(line);
            text += line.size();
        }
        QCOMPARE(Kept(store), lines);
        QCOMPARE(store.TextUnits(), size_t(text));
        QVERIFY(store.ReservedUnits() >= store.TextUnits());
    }

    void dropsOldestLines_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("drop");
        QTest::newRow("none") << 10 << 5 << 0;
        QTest::newRow("one") << 10 << 5 << 1;
        QTest::newRow("all") << 10 << 5 << 10;
        QTest::newRow("more than kept") << 10 << 5 << 25;
        QTest::newRow("negative") << 10 << 5 << -3;
        QTest::newRow("whole blocks") << 20000 << 40 << 15000;
        QTest::newRow("empty lines") << 1000 << 0 << 999;
        QTest::newRow("long lines") << 6 << int(TMemoLines::BlockUnits) * 2 << 4;
    }

    void dropsOldestLines()
    {
        QFETCH(int, lines);
        QFETCH(int, length);
        QFETCH(int, drop);
        TMemoLines store;
        QStringList expected;
        for (int i = 0; i < lines; ++i) {
            // Each line different, and exactly length units long.
            const QString line = (QString::number(i) + Long(length, u'.')).left(length);
            store.Append(line);
            expected.append(line);
        }
        store.DropFront(drop);
        expected = expected.mid(std::clamp(drop, 0, lines));
        QCOMPARE(store.Count(), expected.size());
        QCOMPARE(Kept(store), expected);
        // Blocks whose lines are all gone are given back: what stays reserved
        // is the kept text and at most two partly used blocks (the oldest and
        // the one being filled).
        QVERIFY2(
            store.ReservedUnits() <= store.TextUnits() + 2 * TMemoLines::BlockUnits,
            qPrintable(QStringLiteral("%1 units reserved for %2").arg(store.ReservedUnits()).arg(store.TextUnits())));
        store.Append(QStringLiteral("after"));
        QCOMPARE(store.Line(store.Count() - 1), QStringLiteral("after"));
    }

    void clearGivesEverythingBack()
    {
        TMemoLines store;
        for (int i = 0; i < 5000; ++i)
            store.Append(QStringLiteral("line %1 of a long log").arg(i));
        QVERIFY(store.ReservedUnits() > 0);
        store.Clear();
        QCOMPARE(store.Count(), 0);
        QCOMPARE(store.ReservedUnits(), size_t(0));
        QCOMPARE(store.TextUnits(), size_t(0));
        store.Append(QString());
        QCOMPARE(Kept(store), QStringList{QString()});
    }

    // A log at its cap for a long time: memory stays bounded by the kept
    // lines, not by every line ever written.
    void cappedLogStaysBounded()
    {
        TMemo memo;
        constexpr int kCap = 1000;
        memo.SetMaxLines(kCap);
        for (int i = 0; i < 50 * kCap; ++i)
            memo.AddLine(QStringLiteral("*User has hit port %1*").arg(i));
        QCOMPARE(memo.LineCount(), kCap);
        QCOMPARE(memo.Line(0), QStringLiteral("*User has hit port %1*").arg(49 * kCap));
        QVERIFY(memo.ReservedTextUnits() <= size_t(kCap) * 30 + 2 * TMemoLines::BlockUnits);
    }

    // What is selected and copied across lines: whole lines as shown (a
    // line break inside a line shows as a blank), joined by line breaks,
    // the selection following its lines when older ones drop off at the cap.
    void copiesSelectedLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("fromRow");
        QTest::addColumn<int>("toRow");
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("copied");
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QStringList five{QStringLiteral("one"), QString(), QStringLiteral("t\nhree"),
                               face + QStringLiteral("four"), QStringLiteral("five\r")};
        QTest::newRow("one line") << five << 0 << 0 << 0 << 0 << QStringList{QStringLiteral("one")}
                                  << QStringLiteral("one");
        QTest::newRow("across an empty line")
            << five << 0 << 0 << 2 << 0 << five.mid(0, 3) << QStringLiteral("one\n\nt hree");
        QTest::newRow("upwards") << five << 0 << 4 << 3 << 0 << five.mid(3, 2) << face + QStringLiteral("four\nfive");
        QTest::newRow("cap drops lines above the selection")
            << five << 5 << 3 << 4 << 2 << five.mid(3, 2) << face + QStringLiteral("four\nfive");
        QTest::newRow("cap drops its first line")
            << five << 5 << 0 << 2 << 1 << five.mid(1, 2) << QStringLiteral("\nt hree");
    }

    void copiesSelectedLines()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, cap);
        QFETCH(int, fromRow);
        QFETCH(int, toRow);
        QFETCH(int, added);
        QFETCH(QStringList, selected);
        QFETCH(QString, copied);
        TMemo memo;
        memo.SetScrollBars(TScrollStyle::ssVertical);
        memo.SetMaxLines(cap);
        memo.resize(251, 20 * memo.fontMetrics().lineSpacing());
        memo.SetLines(lines); // shown from the top
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        QTRY_COMPARE(memo.verticalScrollBar()->maximum(), 0);
        const int spacing = memo.fontMetrics().lineSpacing();
        auto rowY = [&](int row) { return 2 + row * spacing + spacing / 2; };
        QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, QPoint(10, rowY(fromRow)));
        QMouseEvent move(QEvent::MouseMove, QPointF(10, rowY(toRow)),
                         memo.viewport()->mapToGlobal(QPointF(10, rowY(toRow))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(memo.viewport(), &move);
        for (int i = 0; i < added; ++i)
            memo.AddLine(QStringLiteral("new %1").arg(i));
        QCOMPARE(memo.SelectedLines(), selected);
        memo.CopyToClipboard();
        QCOMPARE(win::GetClipboardText(), copied);
    }

    // The newest line stays in view through a burst, however long its lines.
    void followsTheEndThroughLongLines()
    {
        TMemo memo;
        memo.SetScrollBars(TScrollStyle::ssVertical);
        memo.resize(120, 6 * memo.fontMetrics().lineSpacing());
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        for (int i = 0; i < 200; ++i)
            memo.AddLine(i % 10 == 0 ? Long(5000, u'w') : QStringLiteral("%1").arg(i));
        memo.AddLine(QStringLiteral("last"));
        // The short lines after the last long one fill the view.
        QTRY_VERIFY2(memo.TopLine() > 190, qPrintable(QString::number(memo.TopLine())));
        QCOMPARE(memo.TopLine(), memo.verticalScrollBar()->maximum());
        QVERIFY(memo.AtEnd());
        QCOMPARE(memo.Line(memo.LineCount() - 1), QStringLiteral("last"));
    }
};

QTEST_MAIN(tst_MemoLines)
#include "tst_memolines.moc"
