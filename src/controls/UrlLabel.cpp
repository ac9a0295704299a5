#include "controls/UrlLabel.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include "platform/ApplicationCore.h"
#include "ui/Clipboard.h"
#include "ui/Shell.h"
#include "ui/WindowTypes.h"

namespace {

// Blank as the program has always meant it: nothing above the space character.
bool IsBlank(const QString &s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() <= u' '; });
}

} // namespace

TUrlLabel::TUrlLabel(QWidget *owner) : TLabel(owner), popup_(new QMenu(this))
{
    setCursor(Qt::PointingHandCursor);
    SetColor(ui::clBlue);
    savedColor_ = Color();
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QAction *copy = popup_->addAction(QStringLiteral("Copy"));
    connect(copy, &QAction::triggered, this, [this] { ApplicationCore::Guard(this, [&] { CopyCaption(); }); });
}

// The popup menu is a child and goes with the label.
TUrlLabel::~TUrlLabel() = default;

void TUrlLabel::Click()
{
    TLabel::Click();
    const QString target = IsBlank(url_) ? Caption() : url_;
    if (IsBlank(target))
        return;
    // The result is of no interest: a failure to open shows nothing.
    win::ShellExecute(nullptr, QStringLiteral("open"), target, QString(), QString(), win::SW_SHOWNORMAL);
}

void TUrlLabel::CopyCaption()
{
    win::SetClipboardText(Caption());
}

void TUrlLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        savedColor_ = Color();
        SetColor(activeColor_);
    }
    TLabel::mousePressEvent(event);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        SetColor(savedColor_);
    TLabel::mouseReleaseEvent(event);
}

void TUrlLabel::contextMenuEvent(QContextMenuEvent *event)
{
    popup_->popup(event->globalPos());
    event->accept();
}
