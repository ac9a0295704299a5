/*
 * A static text label whose setters for caption, boldness, wrapping, font and AutoSize all end by
 * calling Fit, which resizes the label only while AutoSize is on. Alignment is stored and mapped
 * onto Qt flags that always keep the text at the top. Mouse clicks and programmatic clicks both go
 * through Click, so OnClick is raised from one place, inside ApplicationCore::Guard.
 */
#include "ui/TLabel.h"

#include <QMouseEvent>

#include "platform/ApplicationCore.h"

TLabel::TLabel(QWidget *parent) : TLabel(QString(), parent) {}

TLabel::TLabel(const QString &caption, QWidget *parent) : QLabel(parent)
{
    setAutoFillBackground(false);
    SetAlignment(TAlignment::taLeftJustify);
    SetCaption(caption);
}

void TLabel::SetCaption(const QString &caption)
{
    // Captions are plain text; markup in a host name must show as typed.
    setTextFormat(Qt::PlainText);
    setText(caption);
    Fit();
}

void TLabel::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    Qt::Alignment a = Qt::AlignTop;
    switch (alignment) {
    case TAlignment::taLeftJustify:
        a |= Qt::AlignLeft;
        break;
    case TAlignment::taRightJustify:
        a |= Qt::AlignRight;
        break;
    case TAlignment::taCenter:
        a |= Qt::AlignHCenter;
        break;
    }
    setAlignment(a);
}

ui::TColor TLabel::Color() const
{
    return ui::FromQColor(palette().color(QPalette::WindowText));
}

void TLabel::SetColor(ui::TColor color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ui::ToQColor(color));
    setPalette(p);
}

void TLabel::SetBold(bool bold)
{
    QFont f = font();
    f.setBold(bold);
    setFont(f);
    Fit();
}

void TLabel::SetWordWrap(bool wrap)
{
    setWordWrap(wrap);
    Fit();
}

void TLabel::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    Fit();
}

void TLabel::SetFontSpec(const QString &family, int height, ui::TFontStyle style)
{
    setFont(ui::MakeFont(family, height, style));
    Fit();
}

void TLabel::Fit()
{
    // A word-wrapped label keeps its width and grows downwards only.
    if (!autoSize_)
        return;
    if (wordWrap())
        resize(width(), heightForWidth(width()) > 0 ? heightForWidth(width()) : sizeHint().height());
    else
        resize(sizeHint());
}

void TLabel::Click()
{
    if (OnClick)
        ApplicationCore::Guard(this, [&] { OnClick(this); });
}

void TLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // Only a left-button release that ends inside the label counts, so moving off the label before
    // letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        ApplicationCore::Guard(this, [&] { Click(); });
}
