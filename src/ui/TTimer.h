/*
 * Declares a QObject timer that owns its QTimer. Interval and Enabled are stored values, and
 * Running reports whether that QTimer is actually active.
 */
#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

// A GUI-thread timer: OnTimer every Interval milliseconds while Enabled.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject *owner = nullptr);

    std::function<void(QObject *Sender)> OnTimer;

    int Interval() const { return interval_; }
    void SetInterval(int ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Running() const { return timer_.isActive(); }

private:
    void Update();

    QTimer timer_;
    // The defaults are only stored, because the constructor does not start the timer. Running
    // stays false until SetInterval or SetEnabled is called.
    int interval_ = 1000;
    bool enabled_ = true;
};
