/*
 * Shrinks a label's or check box's font one pixel at a time until its caption fits the widget's
 * current size, stopping at 8 pixels.
 */
#include "app/FitCaption.h"

#include <QFontMetrics>

#include "ui/TCheckBox.h"
#include "ui/TLabel.h"

namespace {

constexpr int kSmallestPixelSize = 8;

bool Fits(const TLabel *label, const QFont &font)
{
    const QFontMetrics metrics(font);
    const int flags = label->WordWrap() ? Qt::TextWordWrap : 0;
    // The box has the label's width and an open height, so the bounding rectangle shows how tall
    // the text grows when it wraps.
    const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 0), flags, label->Caption());
    return needed.width() <= label->width() && needed.height() <= label->height();
}

// Shrinks the widget's font one pixel at a time until fits() holds.
template <class Fits> void ShrinkUntil(QWidget *widget, Fits fits)
{
    QFont font = widget->font();
    while (!fits(font) && font.pixelSize() > kSmallestPixelSize) {
        font.setPixelSize(font.pixelSize() - 1);
        widget->setFont(font);
    }
    widget->setFont(font);
}

} // namespace

void FitCaption(TLabel *label)
{
    ShrinkUntil(label, [label](const QFont &font) { return Fits(label, font); });
}

void FitCaption(TCheckBox *checkBox)
{
    // The candidate font is not used: ShrinkUntil has already set it on the check box, so sizeHint
    // measures it.
    ShrinkUntil(checkBox, [checkBox](const QFont &) { return checkBox->sizeHint().width() <= checkBox->width(); });
}
