#pragma once

#include <functional>

#include <QToolButton>

// A tool-bar style button with an optional glyph and caption. A glyph image
// may hold NumGlyphs equal-width images side by side: the first is drawn when
// enabled, the second when disabled.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    std::function<void(QObject *Sender)> OnClick;

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption);
    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }
    QString Hint() const { return toolTip(); }
    void SetHint(const QString &hint) { setToolTip(hint); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    // False when the image cannot be read.
    bool LoadGlyph(const QString &path, int numGlyphs = 1);
    void SetGlyph(const QPixmap &image, int numGlyphs = 1);
    void Click() { click(); }

private:
    void UpdateStyle();
};
