#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

// Routes a window's events to a handler while active. The handler only
// observes: the window processes every event as usual.
class TWindowHook : public QObject {
    Q_OBJECT
public:
    explicit TWindowHook(QObject *parent = nullptr);
    ~TWindowHook() override;

    std::function<void(QEvent *event)> AfterMessage;

    QWidget *WinControl() const { return control_; }
    void SetWinControl(QWidget *control);
    bool Active() const { return active_; }
    void SetActive(bool active);
    void HookControl() { SetActive(true); }
    void UnhookControl() { SetActive(false); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> control_;
    bool active_ = false;
};
