#include "FitCaption.h"

#include <QFontMetrics>

#include "TLabel.h"

namespace {

constexpr int kSmallestPixelSize = 8;

bool Fits(const TLabel *label, const QFont &font)
{
    const QFontMetrics metrics(font);
    const int flags = label->WordWrap() ? Qt::TextWordWrap : 0;
    const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 0), flags, label->Caption());
    return needed.width() <= label->width() && needed.height() <= label->height();
}

} // namespace

void FitCaption(TLabel *label)
{
    QFont font = label->font();
    while (!Fits(label, font) && font.pixelSize() > kSmallestPixelSize)
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
}
