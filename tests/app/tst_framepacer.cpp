// Paint requests closer together than a frame, from repaints and from passes
// of the event loop alike: a window paints at most once per frame, and its
// last paint shows its newest state.

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "app/FramePacer.h"
#include "platform/ApplicationCore.h"

namespace {

// A field that remembers what it showed when it was last painted.
class TProbe : public QWidget {
public:
    using QWidget::QWidget;
    int Value = 0;
    int Painted = -1;
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawText(rect(), QString::number(Value));
        Painted = Value;
        ++Paints;
    }
};

} // namespace

class tst_FramePacer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TFramePacer::Install(); }
    void installedOnce();
    void atMostOncePerFrameNewestLast_data();
    void atMostOncePerFrameNewestLast();
    void windowGoneWhileDeferred();
};

void tst_FramePacer::installedOnce()
{
    TFramePacer *first = TFramePacer::Instance();
    QVERIFY(first);
    TFramePacer::Install();
    QCOMPARE(TFramePacer::Instance(), first);
}

void tst_FramePacer::atMostOncePerFrameNewestLast_data()
{
    QTest::addColumn<bool>("repaint");
    QTest::newRow("repaints at once") << true;
    QTest::newRow("updates, painted by the pumps") << false;
}

void tst_FramePacer::atMostOncePerFrameNewestLast()
{
    QFETCH(bool, repaint);
    QWidget window;
    window.resize(120, 60);
    auto *probe = new TProbe(&window);
    probe->setGeometry(0, 0, 120, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(probe->Paints > 0);
    // Let the paint of the first showing age past its frame.
    const int shownPaints = probe->Paints;
    constexpr int kChanges = 400;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= kChanges; ++i) {
        probe->Value = i;
        if (repaint)
            probe->repaint();
        else
            probe->update();
        ApplicationCore::ProcessMessages();
    }
    const qint64 spent = clock.elapsed();
    const int paints = probe->Paints - shownPaints;
    // One paint per frame begun in the loop, one more for a frame begun just before it.
    QVERIFY2(paints <= spent / TFramePacer::kFrameMs + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints).arg(spent)));
    QVERIFY(paints < kChanges);
    QTRY_COMPARE(probe->Painted, kChanges);
    QTRY_COMPARE(TFramePacer::Instance()->DeferredCount(), 0);
}

void tst_FramePacer::windowGoneWhileDeferred()
{
    auto window = std::make_unique<QWidget>();
    window->resize(60, 30);
    auto *probe = new TProbe(window.get());
    probe->setGeometry(0, 0, 60, 30);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Two requests in one frame: the second waits for the end of the frame.
    for (int i = 0; i < 100 && TFramePacer::Instance()->DeferredCount() == 0; ++i) {
        probe->repaint();
        probe->repaint();
    }
    QCOMPARE(TFramePacer::Instance()->DeferredCount(), 1);
    window.reset();
    // The deferred paint finds nothing, and a new window paints as usual.
    QWidget next;
    next.resize(60, 30);
    auto *nextProbe = new TProbe(&next);
    nextProbe->setGeometry(0, 0, 60, 30);
    nextProbe->Value = 7;
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    QTRY_COMPARE(nextProbe->Painted, 7);
    QTRY_COMPARE(TFramePacer::Instance()->DeferredCount(), 0);
}

QTEST_MAIN(tst_FramePacer)
#include "tst_framepacer.moc"
