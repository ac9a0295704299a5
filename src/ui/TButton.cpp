/*
 * Runs the OnClick callback through ApplicationCore::Guard each time the button emits clicked.
 */
#include "ui/TButton.h"

#include "platform/ApplicationCore.h"

TButton::TButton(QWidget *parent) : TButton(QString(), parent) {}

TButton::TButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    // With autoDefault off, focusing the button does not make it the default button of a dialog.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            ApplicationCore::Guard(this, [&] { OnClick(this); });
    });
}
