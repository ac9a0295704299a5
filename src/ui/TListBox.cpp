/*
 * A single-selection text list whose column count, item height and tab width are stored here and
 * reach the view and the delegate through UpdateLayout. UpdateLayout runs after each of those
 * setters, on font changes and, in column mode, on every resize, because column width follows the
 * viewport width. Out-of-range indices are clamped, ignored or read as nothing selected, depending
 * on the method.
 */
#include "ui/TListBox.h"

#include <QEvent>
#include <QFontMetrics>

#include "platform/ApplicationCore.h"
#include "ui/TListBoxDelegate.h"

TListBox::TListBox(QWidget *parent) : QListWidget(parent), delegate_(new TListBoxDelegate(this))
{
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemClicked, this, [this] {
        if (OnClick)
            ApplicationCore::Guard(this, [&] { OnClick(this); });
    });
}

QStringList TListBox::Items() const
{
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(item(i)->text());
    return items;
}

void TListBox::SetItems(const QStringList &items)
{
    clear();
    addItems(items);
}

QString TListBox::Item(int index) const
{
    const QListWidgetItem *it = item(index);
    return it ? it->text() : QString();
}

int TListBox::AddItem(const QString &text)
{
    auto *it = new QListWidgetItem(text, this); // owned by the list
    // With sorting on, a new item may not land last, so its row is read back rather than assumed.
    return row(it);
}

void TListBox::InsertItem(int index, const QString &text)
{
    // Out-of-range indices are clamped: -3 inserts at the top, and an index past the end appends.
    insertItem(std::clamp(index, 0, count()), text);
}

void TListBox::DeleteItem(int index)
{
    if (index < 0 || index >= count())
        return;
    // The view would hand the deleted item's selection on to its neighbour,
    // and a second Delete would then remove that one too: a deleted selected
    // item leaves nothing selected, any other deletion keeps the selection.
    const int selected = ItemIndex();
    // The kept item is held as a pointer, not a row, because rows after the deleted one shift up:
    // with row 5 selected and row 2 deleted, the selection must move to row 4.
    QListWidgetItem *const kept = selected >= 0 && selected != index ? item(selected) : nullptr;
    delete takeItem(index);
    if (kept)
        SetItemIndex(row(kept));
    else
        SetItemIndex(-1);
}

int TListBox::IndexOf(const QString &text) const
{
    for (int i = 0; i < count(); ++i)
        if (item(i)->text() == text)
            return i;
    return -1;
}

int TListBox::ItemIndex() const
{
    const QList<QListWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void TListBox::SetItemIndex(int index)
{
    if (index < 0 || index >= count()) {
        clearSelection();
        setCurrentRow(-1);
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void TListBox::SetColumns(int columns)
{
    columns_ = std::max(0, columns);
    UpdateLayout();
}

void TListBox::SetItemHeight(int height)
{
    itemHeight_ = std::max(0, height);
    UpdateLayout();
}

void TListBox::SetTabWidth(int dialogUnits)
{
    tabWidth_ = std::max(0, dialogUnits);
    UpdateLayout();
}

void TListBox::SetSorted(bool sorted)
{
    setSortingEnabled(sorted);
    if (sorted)
        sortItems();
}

void TListBox::UpdateLayout()
{
    delegate_->ItemHeight = itemHeight_;
    // Dialog units become pixels here: a TabWidth of 32 with an average character width of 7 gives
    // 32 * 7 / 4 = 56 pixels between stops.
    delegate_->TabStop = tabWidth_ > 0 ? tabWidth_ * QFontMetrics(font()).averageCharWidth() / 4 : 0;
    if (columns_ > 0) {
        setFlow(QListView::TopToBottom);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        // Without a set item height, each cell is the font height plus 2; the viewport width is
        // split evenly, so 300 pixels in 3 columns gives 100-pixel cells, and never less than 1.
        const int height = itemHeight_ > 0 ? itemHeight_ : QFontMetrics(font()).height() + 2;
        setGridSize(QSize(std::max(1, viewport()->width() / columns_), height));
    } else {
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        setGridSize(QSize());
    }
    doItemsLayout();
}

void TListBox::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    if (columns_ > 0)
        UpdateLayout();
}

void TListBox::changeEvent(QEvent *event)
{
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        UpdateLayout();
}
