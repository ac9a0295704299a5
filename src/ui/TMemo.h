#pragma once

#include <functional>

#include <QPlainTextEdit>
#include <QStringList>

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text. Lines are kept exactly as given: a line that holds a
// carriage return, or is empty, is still one line and shows as one line
// (control characters inside a line show as nothing or a blank). Appending a
// line costs the same however many lines there are.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QStringList Lines READ Lines WRITE SetLines)
public:
    explicit TMemo(QWidget *parent = nullptr);

    std::function<void(QObject *Sender)> OnChange;

    const QStringList &Lines() const { return lines_; }
    void SetLines(const QStringList &lines);
    void AddLine(const QString &line);
    void ClearLines();
    int LineCount() const { return static_cast<int>(lines_.size()); }
    // 0 means no limit; beyond the limit the oldest lines drop off the top.
    int MaxLines() const { return maxLines_; }
    void SetMaxLines(int count);

    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle style);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wrap);

    // What a line looks like on screen.
    static QString DisplayText(const QString &line);

private:
    void UserEdited();
    void UpdateWrap();
    void DropOldestLines();

    QStringList lines_;
    int maxLines_ = 0;
    TScrollStyle scrollBars_ = TScrollStyle::ssNone;
    bool wordWrap_ = true;
    bool internal_ = false;
};
