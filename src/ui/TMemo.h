#pragma once

#include <deque>
#include <functional>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QStringList>

#include "ui/TMemoLines.h"

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text display for lines the program writes (logs, reports).
// Lines are kept exactly as given: a line that holds a carriage return, or is
// empty, is still one line and shows as one line (control characters inside a
// line show as nothing or a blank). Appending costs the same however many
// lines there are: only the visible lines are ever laid out, at most once a
// frame however many lines arrive, and the lines' text is kept compactly
// (TMemoLines), a few bytes a line beyond the text itself. The user can
// scroll, select whole lines with the mouse and copy them; typing is not
// taken, whatever ReadOnly says.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(QStringList Lines READ Lines WRITE SetLines)
public:
    explicit TMemo(QWidget *parent = nullptr);

    std::function<void(QObject *Sender)> OnChange;

    // A copy of every line, oldest first; Line is one of them.
    QStringList Lines() const;
    QString Line(int index) const { return lines_.Line(index); }
    void SetLines(const QStringList &lines);
    void AddLine(const QString &line);
    // Appends lines that belong together (one report): the view follows the
    // end as for AddLine, but never so far that the block's first line leaves
    // the top; the rest is a scroll away.
    void AddLines(const QStringList &lines);
    void ClearLines();
    int LineCount() const { return lines_.Count(); }
    // The UTF-16 units held for the lines' text, reserved or in use.
    size_t ReservedTextUnits() const { return lines_.ReservedUnits(); }
    // Oldest lines are dropped beyond this many; 0 keeps every line.
    int MaxLines() const { return maxLines_; }
    void SetMaxLines(int maxLines);

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle style);
    // Long lines wrap unless a horizontal scroll bar is shown.
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wrap);

    // The line shown at the top, and whether the view follows new lines.
    int TopLine() const { return top_; }
    bool AtEnd() const { return followEnd_; }
    // The lines selected with the mouse (or all after SelectAll), oldest first.
    QStringList SelectedLines() const;
    void SelectAll();
    void CopyToClipboard() const;

    // What a line looks like on screen.
    static QString DisplayText(QStringView line);
    // Whether lines added wait for the next frame's layout.
    bool LayoutPending() const { return layoutPending_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool Wraps() const;
    int LineHeight(int index) const;
    int MeasureLineHeight(int index, int width, int lineSpacing) const;
    int FirstTopForEnd() const;
    int LineAt(int y) const;
    void Changed();
    void ScheduleLayout();
    void Layout();
    void UpdateScrollBars();
    void TrimToMax();

    TMemoLines lines_;
    int maxLines_ = 0;
    int top_ = 0;
    bool followEnd_ = true;
    int keepTop_ = -1; // the first line of the newest block, -1 for none
    bool layoutPending_ = false;
    QElapsedTimer lastLayout_;
    QBasicTimer frameTimer_; // the next frame's layout, when the last was too recent
    bool updatingBars_ = false;
    int anchor_ = -1;
    int current_ = -1;
    int widestMeasured_ = 0; // lines measured for the horizontal range
    int widest_ = 0;
    // Heights of wrapped lines, by index, -1 = not measured; valid for one
    // wrapping width and line spacing. A line's text never changes, so every
    // append measures only the new line. A deque: the cap drops from the front.
    mutable std::deque<int> heights_;
    mutable int heightsWidth_ = -1;
    mutable int heightsSpacing_ = -1;
    TScrollStyle scrollBars_ = TScrollStyle::ssNone;
    bool wordWrap_ = true;
    bool readOnly_ = false;
};
