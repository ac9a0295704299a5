/*
 * A QPushButton with an OnClick callback and property-style accessors. Code and user clicks reach
 * the callback by the same path.
 */
#pragma once

#include <functional>

#include <QPushButton>

// A push button; Click() does what a user click does.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget *parent = nullptr);
    TButton(const QString &caption, QWidget *parent);

    // Called from the clicked signal; when it is empty, clicks do nothing beyond Qt's own
    // handling.
    std::function<void(QObject *Sender)> OnClick;

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    // QPushButton::click emits clicked, so OnClick runs exactly as it does for a user click.
    void Click() { click(); }
};
