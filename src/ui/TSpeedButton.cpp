/*
 * A QToolButton that runs OnClick through ApplicationCore::Guard. It cuts a strip of side-by-side
 * glyphs into its normal and disabled icons, and after each caption or glyph change it picks
 * text-beside-icon, text-only or icon-only.
 */
#include "ui/TSpeedButton.h"

#include <QIcon>
#include <QPixmap>

#include "platform/ApplicationCore.h"

TSpeedButton::TSpeedButton(QWidget *parent) : QToolButton(parent)
{
    // With NoFocus, clicking the button leaves keyboard focus on the widget that already had it.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            ApplicationCore::Guard(this, [&] { OnClick(this); });
    });
}

void TSpeedButton::SetCaption(const QString &caption)
{
    setText(caption);
    UpdateStyle();
}

bool TSpeedButton::LoadGlyph(const QString &path, int numGlyphs)
{
    QPixmap image;
    if (!image.load(path))
        return false;
    SetGlyph(image, numGlyphs);
    return true;
}

void TSpeedButton::SetGlyph(const QPixmap &image, int numGlyphs)
{
    // numGlyphs is clamped to at least 1. With a 96-pixel-wide image and 3 glyphs, each slice is
    // 32 wide; only the first two are used and the third is ignored.
    numGlyphs = std::max(1, numGlyphs);
    const int w = image.width() / numGlyphs;
    QIcon icon;
    icon.addPixmap(image.copy(0, 0, w, image.height()), QIcon::Normal);
    if (numGlyphs >= 2)
        icon.addPixmap(image.copy(w, 0, w, image.height()), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(w, image.height()));
    UpdateStyle();
}

void TSpeedButton::UpdateStyle()
{
    const bool hasText = !text().isEmpty();
    const bool hasIcon = !icon().isNull();
    setToolButtonStyle(hasText && hasIcon ? Qt::ToolButtonTextBesideIcon
                       : hasText          ? Qt::ToolButtonTextOnly
                                          : Qt::ToolButtonIconOnly);
}
