#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

class QEvent;
class QWidget;

// Paints each window at most once per frame, whoever asks: the scan
// handlers' repaints and every pass of the event loop that their look-up
// waits and message pumps run. A paint asked for sooner than a frame after
// the window's last one is put off to the end of that frame, when it paints
// whatever the window shows then, so the newest scan is the one seen. One
// per application; it watches every window's paint requests.
class TFramePacer : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kFrameMs = 16;

    // Starts pacing for the running application (once; later calls do nothing).
    static void Install();
    static TFramePacer *Instance();

    // Windows whose paint waits for the end of their frame.
    int DeferredCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TWindowFrame {
        QElapsedTimer lastPaint;
        bool deferred = false;
    };

    explicit TFramePacer(QObject *parent);
    void Defer(QWidget *window, TWindowFrame &frame);
    void PaintNow(QWidget *window);

    QHash<const QObject *, TWindowFrame> frames_;
    // The pacer's own paint request, let through.
    bool painting_ = false;
};
