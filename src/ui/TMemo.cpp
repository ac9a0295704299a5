/*
 * Shows a list of text lines on a scroll area's viewport. Lines are capped at MaxLines by dropping
 * from the front, and every stored index moves back to match. Each change only marks a layout as
 * pending; Layout then runs about once per frame, through a posted event or frameTimer_, setting
 * the scroll ranges and repainting. Wrapped line heights are cached per text width and spacing,
 * and widest_ grows line by line for the horizontal bar. While followEnd_ is set the view tracks
 * the end, and selection is a whole-line range from anchor_ to current_ that can be copied.
 */
#include "ui/TMemo.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimerEvent>

#include "platform/ApplicationCore.h"
#include "ui/Clipboard.h"

namespace {

constexpr int kMargin = 2;
// A burst of lines (a scan storm, each scan its own pass of the event loop)
// is laid out, scrolled and repainted at most once in this many milliseconds:
// about one frame of a 60 Hz screen, too short for a reader to notice.
constexpr qint64 kFrameMs = 16;

// Posted to ourselves: relayout once per pass of the event loop, however
// many lines were added in between.
const QEvent::Type kLayoutEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

TMemo::TMemo(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // One scroll-bar step is one line: the vertical bar's value is the index of the top line, not
    // a pixel offset.
    verticalScrollBar()->setSingleStep(1);
    SetScrollBars(TScrollStyle::ssNone);
}

// Builds the on-screen form of one line: carriage returns vanish and other line breaks become
// spaces, so "a\r\nb" shows as "a b".
QString TMemo::DisplayText(QStringView line)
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

QStringList TMemo::Lines() const
{
    QStringList lines;
    lines.reserve(LineCount());
    for (int i = 0; i < LineCount(); ++i)
        lines.append(lines_.Line(i));
    return lines;
}

void TMemo::SetLines(const QStringList &lines)
{
    lines_.Clear();
    for (const QString &line : lines)
        lines_.Append(line);
    // Cached heights belong to the old lines, so they are dropped; every position field restarts
    // because the old indices no longer mean anything.
    heights_.clear();
    TrimToMax();
    top_ = 0;
    followEnd_ = false;
    keepTop_ = -1;
    anchor_ = current_ = -1;
    widestMeasured_ = widest_ = 0;
    Changed();
}

void TMemo::AddLine(const QString &line)
{
    lines_.Append(line);
    keepTop_ = -1;
    TrimToMax();
    followEnd_ = true; // like the original desktop system's memo, the new line is scrolled into view
    Changed();
}

void TMemo::AddLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // Remembers where the new block starts, so UpdateScrollBars shows the block's first line when
    // the block is taller than the view.
    keepTop_ = LineCount();
    for (const QString &line : lines)
        lines_.Append(line);
    TrimToMax();
    followEnd_ = true;
    Changed();
}

void TMemo::ClearLines()
{
    lines_.Clear();
    heights_.clear();
    top_ = 0;
    followEnd_ = true;
    keepTop_ = -1;
    anchor_ = current_ = -1;
    widestMeasured_ = widest_ = 0;
    Changed();
}

void TMemo::SetMaxLines(int maxLines)
{
    maxLines_ = std::max(0, maxLines);
    TrimToMax();
    Changed();
}

void TMemo::TrimToMax()
{
    if (maxLines_ <= 0 || LineCount() <= maxLines_)
        return;
    const int drop = LineCount() - maxLines_;
    lines_.DropFront(drop);
    // heights_ grows only when LineHeight runs, so it may be shorter than the line list; at most
    // its own size is erased.
    heights_.erase(heights_.begin(), heights_.begin() + std::min<ptrdiff_t>(drop, ptrdiff_t(heights_.size())));
    top_ = std::max(0, top_ - drop);
    // Each stored index moves back by the dropped count and clamps at 0: with 3 lines dropped,
    // anchor 5 becomes 2, anchor 1 becomes 0, and -1 stays -1.
    keepTop_ = keepTop_ < 0 ? -1 : std::max(0, keepTop_ - drop);
    anchor_ = anchor_ < 0 ? -1 : std::max(0, anchor_ - drop);
    current_ = current_ < 0 ? -1 : std::max(0, current_ - drop);
    widestMeasured_ = std::max(0, widestMeasured_ - drop);
}

void TMemo::Changed()
{
    // The layout is scheduled before OnChange runs, so a handler that adds more lines folds into
    // the same pending layout.
    ScheduleLayout();
    if (OnChange)
        ApplicationCore::Guard(this, [&] { OnChange(this); });
}

void TMemo::ScheduleLayout()
{
    if (layoutPending_)
        return;
    layoutPending_ = true;
    // The first change after a quiet spell shows at the next pass of the
    // event loop; changes while a frame ago was laid out wait for its end.
    const qint64 since = lastLayout_.isValid() ? lastLayout_.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        QCoreApplication::postEvent(this, new QEvent(kLayoutEvent));
    else
        frameTimer_.start(static_cast<int>(kFrameMs - since), Qt::PreciseTimer, this);
}

void TMemo::Layout()
{
    // The flag clears first so that changes made during this update schedule a new layout; the
    // timer stops so it does not fire again after this layout.
    layoutPending_ = false;
    frameTimer_.stop();
    lastLayout_.start();
    ApplicationCore::Guard(this, [&] { UpdateScrollBars(); });
    viewport()->update();
}

void TMemo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != frameTimer_.timerId())
        return QAbstractScrollArea::timerEvent(event);
    Layout();
}

bool TMemo::event(QEvent *event)
{
    if (event->type() == kLayoutEvent) {
        // A posted event that arrives while the frame timer runs is dropped, because the timer
        // will do the layout; an event left over after a layout is dropped too.
        if (layoutPending_ && !frameTimer_.isActive())
            Layout();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    scrollBars_ = style;
    const bool v = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool h = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    ScheduleLayout();
}

void TMemo::SetWordWrap(bool wrap)
{
    wordWrap_ = wrap;
    ScheduleLayout();
}

bool TMemo::Wraps() const
{
    // A horizontal scroll bar turns wrapping off, as it does on the original desktop system.
    return wordWrap_ && scrollBars_ != TScrollStyle::ssHorizontal && scrollBars_ != TScrollStyle::ssBoth;
}

int TMemo::LineHeight(int index) const
{
    const int lineSpacing = fontMetrics().lineSpacing();
    if (!Wraps())
        return lineSpacing;
    const int width = std::max(1, viewport()->width() - 2 * kMargin);
    // The cache is valid for one text width and one line spacing only; a resize or a font change
    // empties it.
    if (width != heightsWidth_ || lineSpacing != heightsSpacing_) {
        heights_.clear();
        heightsWidth_ = width;
        heightsSpacing_ = lineSpacing;
    }
    if (heights_.size() < size_t(LineCount()))
        heights_.resize(size_t(LineCount()), -1);
    int &known = heights_[size_t(index)];
    if (known < 0)
        known = MeasureLineHeight(index, width, lineSpacing);
    return known;
}

int TMemo::MeasureLineHeight(int index, int width, int lineSpacing) const
{
    const QString text = DisplayText(lines_.At(index));
    // A line that fits the width is one row high, found without building a text layout.
    if (fontMetrics().horizontalAdvance(text) <= width)
        return lineSpacing;
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int rows = 0;
    layout.beginLayout();
    // Each created QTextLine is one screen row at this width; rows times spacing gives the height,
    // so 3 rows of 15 pixels is 45.
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(width);
        ++rows;
    }
    layout.endLayout();
    return std::max(1, rows) * lineSpacing;
}

int TMemo::FirstTopForEnd() const
{
    // The top line that shows the last line at the bottom: walk back from the
    // end over one screenful only.
    const int height = viewport()->height() - 2 * kMargin;
    int used = 0;
    int i = LineCount();
    // The used > 0 test still counts a single line taller than the view. With a 100-pixel view and
    // 40-pixel lines, the walk uses 40, then 80, then stops at 120, so the top is two lines before
    // the end.
    while (i > 0) {
        const int h = LineHeight(i - 1);
        if (used + h > height && used > 0)
            break;
        used += h;
        --i;
    }
    return i;
}

void TMemo::UpdateScrollBars()
{
    // Setting the range and value moves the bar, which calls scrollContentsBy; this flag keeps
    // that from being read as a scroll by the user.
    updatingBars_ = true;
    const int maxTop = FirstTopForEnd();
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, maxTop);
    // The page step is in lines: a 300-pixel view with 15-pixel line spacing pages by 20 lines.
    v->setPageStep(std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())));
    // When following the end, or when the range has shrunk below the old top, the view jumps to
    // the last screenful.
    if (followEnd_ || top_ > maxTop)
        top_ = maxTop;
    // A block taller than the view shows from its start.
    if (followEnd_ && keepTop_ >= 0 && top_ > keepTop_)
        top_ = keepTop_;
    v->setValue(top_);

    QScrollBar *h = horizontalScrollBar();
    if (!Wraps() && horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
        // Only lines not yet measured are measured: appends stay cheap.
        for (; widestMeasured_ < LineCount(); ++widestMeasured_)
            widest_ = std::max(widest_, fontMetrics().horizontalAdvance(DisplayText(lines_.At(widestMeasured_))));
        // The range is how far the widest line plus margins overflows the view: a widest line of
        // 500 in a 400-pixel view gives 104.
        h->setRange(0, std::max(0, widest_ + 2 * kMargin - viewport()->width()));
        h->setPageStep(viewport()->width());
    } else {
        h->setRange(0, 0);
    }
    updatingBars_ = false;
}

void TMemo::scrollContentsBy(int, int)
{
    if (updatingBars_)
        return;
    top_ = verticalScrollBar()->value();
    // Reaching the bottom by hand turns following back on; scrolling up turns it off.
    followEnd_ = top_ >= verticalScrollBar()->maximum();
    keepTop_ = -1; // the user scrolls: the view is theirs
    viewport()->update();
}

void TMemo::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const int width = viewport()->width() - 2 * kMargin;
    const int lineSpacing = fontMetrics().lineSpacing();
    // With no anchor, first and last both stay -1, and since i starts at top_ (0 or more), no line
    // counts as selected.
    const int first = anchor_ < 0 ? -1 : std::min(anchor_, current_);
    const int last = anchor_ < 0 ? -1 : std::max(anchor_, current_);
    const int dx = -horizontalScrollBar()->value();
    QTextOption option;
    option.setWrapMode(Wraps() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    int y = kMargin;
    // Lines are laid out from top_ until the viewport is full, with the same wrap rule that
    // MeasureLineHeight uses, so painted heights match the cached ones.
    for (int i = top_; i < LineCount() && y < viewport()->height(); ++i) {
        QTextLayout layout(DisplayText(lines_.At(i)), font());
        layout.setTextOption(option);
        layout.beginLayout();
        int rows = 0;
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(Wraps() ? std::max(1, width) : 1e6);
            l.setPosition(QPointF(0, rows * lineSpacing));
            ++rows;
        }
        layout.endLayout();
        const int h = std::max(1, rows) * lineSpacing;
        const bool selected = i >= first && i <= last;
        if (selected)
            painter.fillRect(QRect(0, y, viewport()->width(), h), palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        layout.draw(&painter, QPointF(kMargin + dx, y));
        y += h;
    }
}

int TMemo::LineAt(int y) const
{
    // Sums line heights down from top_ until y falls inside one line; a point above the first
    // visible line gives top_, and a point below the last line gives the last line.
    int top = kMargin;
    for (int i = top_; i < LineCount(); ++i) {
        top += LineHeight(i);
        if (y < top)
            return i;
    }
    return LineCount() - 1;
}

void TMemo::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || LineCount() == 0)
        return QAbstractScrollArea::mousePressEvent(event);
    const int line = LineAt(event->position().toPoint().y());
    // Shift extends the range from the existing anchor; a plain press, or Shift with nothing
    // selected, starts a new range.
    if (!(event->modifiers() & Qt::ShiftModifier) || anchor_ < 0)
        anchor_ = line;
    current_ = line;
    viewport()->update();
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0)
        return QAbstractScrollArea::mouseMoveEvent(event);
    current_ = LineAt(event->position().toPoint().y());
    viewport()->update();
}

QStringList TMemo::SelectedLines() const
{
    if (anchor_ < 0 || LineCount() == 0)
        return {};
    const int first = std::clamp(std::min(anchor_, current_), 0, LineCount() - 1);
    const int last = std::clamp(std::max(anchor_, current_), 0, LineCount() - 1);
    QStringList selected;
    selected.reserve(last - first + 1);
    for (int i = first; i <= last; ++i)
        selected.append(lines_.Line(i));
    return selected;
}

void TMemo::SelectAll()
{
    if (LineCount() == 0)
        return;
    anchor_ = 0;
    current_ = LineCount() - 1;
    viewport()->update();
}

void TMemo::CopyToClipboard() const
{
    QStringList shown;
    for (const QString &line : SelectedLines())
        shown.append(DisplayText(line));
    if (!shown.isEmpty())
        win::SetClipboardText(shown.join(u'\n'));
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy))
        return CopyToClipboard();
    if (event->matches(QKeySequence::SelectAll))
        return SelectAll();
    // Keys scroll through the bar's actions, which come back through scrollContentsBy; they do not
    // move the selection.
    QScrollBar *v = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        v->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        v->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        v->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("&Copy"));
    copy->setEnabled(!SelectedLines().isEmpty());
    QAction *all = menu.addAction(tr("Select &All"));
    all->setEnabled(LineCount() > 0);
    QAction *chosen = menu.exec(event->globalPos());
    ApplicationCore::Guard(this, [&] {
        if (chosen == copy)
            CopyToClipboard();
        else if (chosen == all)
            SelectAll();
    });
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    ScheduleLayout();
}

void TMemo::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ScheduleLayout();
}
