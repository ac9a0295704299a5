#pragma once

#include <cstdint>
#include <string>

#include <QColor>
#include <QFont>

// Colours and fonts as the program describes them: colours as 0x00BBGGRR
// numbers, fonts by family name and height (negative = pixel height of the
// characters, as the designer stores it).
namespace ui {

using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;

QColor ToQColor(TColor c);
TColor FromQColor(const QColor &c);

enum class TFontStyle : uint8_t { Normal = 0, Bold = 1, Italic = 2, Underline = 4 };
inline TFontStyle operator|(TFontStyle a, TFontStyle b)
{
    return static_cast<TFontStyle>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
inline bool HasStyle(TFontStyle set, TFontStyle s)
{
    return (static_cast<uint8_t>(set) & static_cast<uint8_t>(s)) != 0;
}

// A font of the named family at |height| pixels. Families the desktop lacks
// ("MS Sans Serif", "arial", "System" on Linux) become the desktop's sans
// font at the same pixel height.
QFont MakeFont(const QString &family, int height, TFontStyle style = TFontStyle::Normal);

} // namespace ui
