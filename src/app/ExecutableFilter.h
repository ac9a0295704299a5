#pragma once

#include <QSortFilterProxyModel>

class QFileDialog;

// Narrows a file dialog to the files this user may run, while the dialog's
// "Applications" filter is selected: programs here carry no extension, so a
// name pattern cannot find them. Folders always stay visible.
class TExecutableFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TExecutableFilter(QObject *parent = nullptr);

    bool ExecutablesOnly() const { return executablesOnly_; }
    void SetExecutablesOnly(bool only);

    // Installs a filter into a running dialog; name filters whose text starts
    // with applicationsFilter show executables only.
    static TExecutableFilter *Install(QFileDialog *dialog, const QString &applicationsFilter);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool executablesOnly_ = true;
};
