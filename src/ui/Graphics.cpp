/*
 * Converts 0x00BBGGRR colour numbers to and from QColor, and builds a QFont from a family name, a
 * height and style flags, starting from the system's general font.
 */
#include "ui/Graphics.h"

#include <cstdlib>

#include <QFontDatabase>
#include <QFontInfo>

namespace ui {

QColor ToQColor(TColor c)
{
    // Red is the low byte and blue the third byte, so 0x0000FF (clRed) becomes red 255, green 0,
    // blue 0.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

TColor FromQColor(const QColor &c)
{
    return static_cast<TColor>(c.red()) | (static_cast<TColor>(c.green()) << 8) | (static_cast<TColor>(c.blue()) << 16);
}

QFont MakeFont(const QString &family, int height, TFontStyle style)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Exact family only: fontconfig would otherwise substitute something arbitrary.
    if (QFontDatabase::hasFamily(family))
        font.setFamily(family);
    // A height of 0 keeps the system font's size; a stored -11 becomes a pixel size of 11.
    if (height != 0)
        font.setPixelSize(std::abs(height));
    font.setBold(HasStyle(style, TFontStyle::Bold));
    font.setItalic(HasStyle(style, TFontStyle::Italic));
    font.setUnderline(HasStyle(style, TFontStyle::Underline));
    return font;
}

} // namespace ui
