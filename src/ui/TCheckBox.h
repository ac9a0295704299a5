#pragma once

#include <functional>

#include <QCheckBox>

// A check box. OnClick fires when the user toggles it (mouse or keyboard),
// not when code sets Checked.
class TCheckBox : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
public:
    explicit TCheckBox(QWidget *parent = nullptr);
    TCheckBox(const QString &caption, QWidget *parent);

    std::function<void(QObject *Sender)> OnClick;

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
};
