#include "TMemo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "ApplicationCore.h"

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    SetScrollBars(TScrollStyle::ssNone);
    UpdateWrap();
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        ApplicationCore::Guard(this, [&] {
            if (!internal_)
                UserEdited();
            if (OnChange)
                OnChange(this);
        });
    });
}

QString TMemo::DisplayText(const QString &line)
{
    QString shown;
    shown.reserve(line.size());
    for (QChar c : line) {
        if (c == u'\r')
            continue;
        // A line break inside one line must not split it on screen.
        if (c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
        shown.append(c);
    }
    return shown;
}

void TMemo::SetLines(const QStringList &lines)
{
    lines_ = maxLines_ > 0 && lines.size() > maxLines_ ? lines.mid(lines.size() - maxLines_) : lines;
    QStringList shown;
    shown.reserve(lines.size());
    for (const QString &line : lines_)
        shown.append(DisplayText(line));
    internal_ = true;
    setPlainText(shown.join(u'\n'));
    internal_ = false;
}

void TMemo::AddLine(const QString &line)
{
    QScrollBar *bar = verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    internal_ = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // An empty memo shows one empty block that is no line yet.
    if (!lines_.isEmpty())
        cursor.insertBlock();
    cursor.insertText(DisplayText(line));
    internal_ = false;
    lines_.append(line);
    DropOldestLines();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void TMemo::SetMaxLines(int count)
{
    maxLines_ = std::max(0, count);
    DropOldestLines();
}

void TMemo::DropOldestLines()
{
    const int excess = maxLines_ > 0 ? LineCount() - maxLines_ : 0;
    if (excess <= 0)
        return;
    // One block per line: cut the blocks of the oldest lines in one edit.
    internal_ = true;
    QTextCursor cursor(document());
    cursor.setPosition(document()->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    internal_ = false;
    lines_.remove(0, excess);
}

void TMemo::ClearLines()
{
    lines_.clear();
    internal_ = true;
    clear();
    internal_ = false;
}

void TMemo::UserEdited()
{
    // The user typed into an editable memo: the screen is now the truth.
    lines_ = toPlainText().split(u'\n');
    if (lines_.size() == 1 && lines_.first().isEmpty())
        lines_.clear();
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    scrollBars_ = style;
    const bool v = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool h = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    UpdateWrap();
}

void TMemo::SetWordWrap(bool wrap)
{
    wordWrap_ = wrap;
    UpdateWrap();
}

void TMemo::UpdateWrap()
{
    // A horizontal scroll bar turns wrapping off, as it does on the platform.
    const bool h = scrollBars_ == TScrollStyle::ssHorizontal || scrollBars_ == TScrollStyle::ssBoth;
    setLineWrapMode(wordWrap_ && !h ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}
