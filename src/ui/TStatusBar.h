#pragma once

#include <QStatusBar>

class QLabel;

// A status bar with one simple panel showing SimpleText.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    QString SimpleText() const;
    void SetSimpleText(const QString &text);
    bool SizeGrip() const { return isSizeGripEnabled(); }
    void SetSizeGrip(bool grip) { setSizeGripEnabled(grip); }

private:
    QLabel *panel_;
};
