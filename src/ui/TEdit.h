#pragma once

#include <functional>

#include <QLineEdit>

// A single-line edit. OnKeyPress sees every typed character (backspace as 8,
// Enter as 13, Ctrl+letter as 1-26) before the edit does and may replace it
// or drop it by setting it to 0.
class TEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
public:
    explicit TEdit(QWidget *parent = nullptr);

    std::function<void(QObject *Sender)> OnChange;
    std::function<void(QObject *Sender, char32_t &Key)> OnKeyPress;

    QString Text() const { return text(); }
    void SetText(const QString &text);
    // 0 means no limit; text set in code is cut at the limit too.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int length);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    char32_t FilterKey(char32_t key);
    void TypeCharacter(char32_t key);

    int maxLength_ = 0;
};
