#pragma once

#include <QGroupBox>

// A captioned frame grouping controls; children are placed relative to it.
class TGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TGroupBox(QWidget *parent = nullptr) : QGroupBox(parent) {}
    TGroupBox(const QString &caption, QWidget *parent) : QGroupBox(caption, parent) {}

    QString Caption() const { return title(); }
    void SetCaption(const QString &caption) { setTitle(caption); }
};
