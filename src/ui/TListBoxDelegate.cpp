/*
 * An item delegate for the list box. sizeHint swaps in a fixed height when one is set. paint draws
 * text that contains tabs itself, spacing the tabs at the list box's tab stop, and leaves all
 * other items to the stock style.
 */
#include "ui/TListBoxDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextOption>

QSize TListBoxDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (ItemHeight > 0)
        size.setHeight(ItemHeight);
    return size;
}

void TListBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // When no custom tab stop is set, or the text has no tab, the item is drawn by the stock path
    // unchanged.
    if (TabStop <= 0 || !text.contains(u'\t'))
        return QStyledItemDelegate::paint(painter, option, index);
    // Background and selection from the style, text with our tab stops.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The style draws the background, focus and selection from an emptied text, so the tabbed text
    // drawn below does not appear twice.
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    QTextOption textOption(Qt::AlignLeft | Qt::AlignVCenter);
    textOption.setTabStopDistance(TabStop);
    textOption.setWrapMode(QTextOption::NoWrap);
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    painter->save();
    painter->setPen(opt.palette.color(QPalette::Normal,
                                      opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(opt.font);
    painter->drawText(QRectF(rect), text, textOption);
    painter->restore();
}
