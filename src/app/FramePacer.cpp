#include "app/FramePacer.h"

#include <algorithm>
#include <chrono>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWidget>

#include "platform/ApplicationCore.h"

namespace {

QPointer<TFramePacer> instance;

} // namespace

TFramePacer::TFramePacer(QObject *parent) : QObject(parent)
{
    parent->installEventFilter(this);
}

void TFramePacer::Install()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || instance)
        return;
    // Owned by the application object, so it goes with it.
    instance = new TFramePacer(app);
}

TFramePacer *TFramePacer::Instance()
{
    return instance;
}

int TFramePacer::DeferredCount() const
{
    int count = 0;
    for (const TWindowFrame &frame : frames_)
        count += frame.deferred ? 1 : 0;
    return count;
}

bool TFramePacer::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: the cheap test first.
    if (event->type() != QEvent::UpdateRequest || painting_ || !watched->isWidgetType())
        return false;
    auto *window = static_cast<QWidget *>(watched);
    if (!window->isWindow())
        return false;
    auto it = frames_.find(window);
    if (it == frames_.end()) {
        it = frames_.insert(window, TWindowFrame{});
        connect(window, &QObject::destroyed, this, [this](QObject *gone) { frames_.remove(gone); });
    }
    TWindowFrame &frame = *it;
    if (frame.deferred)
        return true; // the end of the frame paints what is asked for now too
    if (!frame.lastPaint.isValid() || frame.lastPaint.elapsed() >= kFrameMs) {
        frame.lastPaint.start();
        return false;
    }
    Defer(window, frame);
    return true;
}

void TFramePacer::Defer(QWidget *window, TWindowFrame &frame)
{
    frame.deferred = true;
    const qint64 left = std::max<qint64>(0, kFrameMs - frame.lastPaint.elapsed());
    QTimer::singleShot(std::chrono::milliseconds(left), Qt::PreciseTimer, this,
                       [this, target = QPointer<QWidget>(window)] {
                           if (target)
                               ApplicationCore::Guard(target, [&] { PaintNow(target); });
                       });
}

void TFramePacer::PaintNow(QWidget *window)
{
    const auto it = frames_.find(window);
    if (it == frames_.end() || !it->deferred)
        return;
    it->deferred = false;
    it->lastPaint.start();
    // The request the window's own backing store waits for: it paints every
    // region marked since the last paint.
    const QScopedValueRollback letThrough(painting_, true);
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
}
