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
    if (control == FControl)
        return;
    const bool wasActive = FActive;
    SetActive(false);
    FControl = control;
    SetActive(wasActive);
}

void TWindowHook::SetActive(bool active)
{
    if (active && FControl && !FActive) {
        FControl->installEventFilter(this);
        FActive = true;
    } else if (!active && FActive) {
        if (FControl)
            FControl->removeEventFilter(this);
        FActive = false;
    }
}

bool TWindowHook::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FControl && AfterMessage)
        ApplicationCore::Guard(this, [&] { AfterMessage(event); });
    return false;
}
