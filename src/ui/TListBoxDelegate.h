#pragma once

#include <QStyledItemDelegate>

// Draws list-box items at a fixed item height and expands tabs to the list
// box's tab stops.
class TListBoxDelegate : public QStyledItemDelegate {
public:
    explicit TListBoxDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

    int ItemHeight = 0; // 0 = the font's natural height
    int TabStop = 0;    // pixels between tab stops; 0 = the style's default

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
