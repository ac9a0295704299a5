/*
 * Holds one plain-text label that stretches across the bar and holds SimpleText.
 */
#include "ui/TStatusBar.h"

#include <QLabel>

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent), panel_(new QLabel(this))
{
    // Plain text, so markup characters in status messages are shown as written.
    panel_->setTextFormat(Qt::PlainText);
    addWidget(panel_, 1);
}

QString TStatusBar::SimpleText() const
{
    return panel_->text();
}

void TStatusBar::SetSimpleText(const QString &text)
{
    panel_->setText(text);
}
