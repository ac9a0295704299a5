/*
 * Runs OnClick through ApplicationCore::Guard on the clicked signal, which fires for user toggles
 * and not for setChecked.
 */
#include "ui/TCheckBox.h"

#include "platform/ApplicationCore.h"

TCheckBox::TCheckBox(QWidget *parent) : TCheckBox(QString(), parent) {}

TCheckBox::TCheckBox(const QString &caption, QWidget *parent) : QCheckBox(caption, parent)
{
    connect(this, &QCheckBox::clicked, this, [this] {
        if (OnClick)
            ApplicationCore::Guard(this, [&] { OnClick(this); });
    });
}
