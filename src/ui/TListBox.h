#pragma once

#include <functional>

#include <QListWidget>
#include <QStringList>

class TListBoxDelegate;

// A list of text items. Columns > 0 lays items out top to bottom in that many
// columns of equal width; TabWidth is in dialog units (a quarter of the
// average character width), as the designer stores it.
class TListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
public:
    explicit TListBox(QWidget *parent = nullptr);

    std::function<void(QObject *Sender)> OnClick;

    QStringList Items() const;
    void SetItems(const QStringList &items);
    int Count() const { return count(); }
    QString Item(int index) const;
    int AddItem(const QString &text);
    void InsertItem(int index, const QString &text);
    void DeleteItem(int index);
    void ClearItems() { clear(); }
    // Index of the first item equal to text (case-sensitive), or -1.
    int IndexOf(const QString &text) const;

    // -1 when nothing is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);

    int Columns() const { return columns_; }
    void SetColumns(int columns);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    int TabWidth() const { return tabWidth_; }
    void SetTabWidth(int dialogUnits);
    bool Sorted() const { return isSortingEnabled(); }
    void SetSorted(bool sorted);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void UpdateLayout();

    TListBoxDelegate *delegate_;
    int columns_ = 0;
    int itemHeight_ = 0;
    int tabWidth_ = 0;
};
