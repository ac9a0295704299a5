/*
 * Passes the events of one watched widget to the AfterMessage callback by installing this object
 * as that widget's Qt event filter while active. SetActive installs or removes the filter, and
 * SetWinControl moves the hook to a new widget while keeping it active or inactive.
 */
#include "settings/TWindowHook.h"

#include <QEvent>
#include <QWidget>

#include "platform/ApplicationCore.h"

TWindowHook::TWindowHook(QObject *parent) : QObject(parent) {}

TWindowHook::~TWindowHook()
{
    SetActive(false);
}

void TWindowHook::SetWinControl(QWidget *control)
{
    // Setting the same widget again returns early, so the filter is not removed and reinstalled.
    if (control == control_)
        return;
    const bool wasActive = active_;
    SetActive(false);
    control_ = control;
    SetActive(wasActive);
}

void TWindowHook::SetActive(bool active)
{
    // With no widget set, turning the hook on does nothing and Active() stays false.
    if (active && control_ && !active_) {
        control_->installEventFilter(this);
        active_ = true;
    } else if (!active && active_) {
        if (control_)
            control_->removeEventFilter(this);
        active_ = false;
    }
}

bool TWindowHook::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == control_ && AfterMessage)
        ApplicationCore::Guard(this, [&] { AfterMessage(event); });
    // Returning false lets the watched widget handle every event as usual.
    return false;
}
