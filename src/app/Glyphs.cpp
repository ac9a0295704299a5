/*
 * Draws the main window's button pictures with QPainter instead of loading them. Each public
 * function hands one painting routine to MakeGlyph, which runs it twice on a transparent 32 x 16
 * pixmap: first in black in the left cell, then in grey in the right cell.
 */
#include "app/Glyphs.h"

#include <functional>

#include <QPainter>

namespace {

// A two-image glyph (enabled, then disabled) drawn by paint in a 16 x 16 cell.
QPixmap MakeGlyph(const std::function<void(QPainter &)> &paint)
{
    QPixmap glyph(32, 16);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is set before save(), so each pass starts with its own ink. A routine's own painter
    // changes, such as PaintHelp's font, go with restore() and do not carry into the grey pass.
    for (const QColor &ink : {QColor(Qt::black), QColor(128, 128, 128)}) {
        painter.setPen(QPen(ink, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.save();
        paint(painter);
        painter.restore();
        // The translation sits outside save() and restore(), so it stays in place after the first
        // pass. The second pass therefore draws at x 16 to 32.
        painter.translate(16, 0);
    }
    return glyph;
}

void PaintHide(QPainter &p)
{
    // An eye with a stroke through it.
    p.drawEllipse(QRectF(2, 5, 12, 6));
    p.drawEllipse(QRectF(6.5, 6.5, 3, 3));
    p.drawLine(QPointF(3, 13), QPointF(13, 3));
}

void PaintMinimize(QPainter &p)
{
    p.drawLine(QPointF(4, 12), QPointF(12, 12));
}

void PaintClock(QPainter &p)
{
    p.drawEllipse(QRectF(2, 2, 12, 12));
    p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
    p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
}

void PaintHelp(QPainter &p)
{
    QFont font = p.font();
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
}

void PaintAbout(QPainter &p)
{
    p.drawEllipse(QRectF(2, 2, 12, 12));
    p.drawLine(QPointF(8, 7), QPointF(8, 11.5));
    p.drawPoint(QPointF(8, 5));
}

} // namespace

QPixmap HideGlyph()
{
    return MakeGlyph(PaintHide);
}

QPixmap MinimizeGlyph()
{
    return MakeGlyph(PaintMinimize);
}

QPixmap ClockGlyph()
{
    return MakeGlyph(PaintClock);
}

QPixmap HelpGlyph()
{
    return MakeGlyph(PaintHelp);
}

QPixmap AboutGlyph()
{
    return MakeGlyph(PaintAbout);
}
