#pragma once

#include <QString>

#include "ui/Graphics.h"
#include "ui/TLabel.h"

class QMenu;

// A label that looks like a link (blue, underlined, pointing hand) and opens
// its address through the desktop shell when clicked. Its popup menu copies
// the caption.
class TUrlLabel : public TLabel {
public:
    explicit TUrlLabel(QWidget *owner = nullptr);
    ~TUrlLabel() override;

    // The address to open; when blank the caption is opened instead.
    QString URL() const { return url_; }
    void SetURL(const QString &url) { url_ = url; }
    // The font colour while the left button is held down on the label.
    ui::TColor ActiveColor() const { return activeColor_; }
    void SetActiveColor(ui::TColor color) { activeColor_ = color; }

    // The label's own click handling, then the address opened.
    void Click() override;
    // Puts the caption (not the URL) on the clipboard.
    void CopyCaption();
    QMenu *PopupMenu() const { return popup_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString url_;
    ui::TColor activeColor_ = ui::clPurple;
    ui::TColor savedColor_ = ui::clBlue;
    QMenu *popup_ = nullptr;
};
