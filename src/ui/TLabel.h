#pragma once

#include <functional>

#include <QLabel>

#include "ui/Graphics.h"

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A static text. With AutoSize (the default) it takes the size of its caption.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget *parent = nullptr);
    TLabel(const QString &caption, QWidget *parent);

    std::function<void(QObject *Sender)> OnClick;

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    ui::TColor Color() const;
    void SetColor(ui::TColor color);
    bool Bold() const { return font().bold(); }
    void SetBold(bool bold);
    // Transparent lets the parent show through; otherwise the label paints its
    // own background.
    bool Transparent() const { return !autoFillBackground(); }
    void SetTransparent(bool transparent) { setAutoFillBackground(!transparent); }
    bool WordWrap() const { return wordWrap(); }
    void SetWordWrap(bool wrap);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    void SetFontSpec(const QString &family, int height, ui::TFontStyle style = ui::TFontStyle::Normal);

    // What a click does; a programmatic click does the same.
    virtual void Click();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void Fit();

    TAlignment alignment_ = TAlignment::taLeftJustify;
    bool autoSize_ = true;
};
