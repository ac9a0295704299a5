/*
 * Implements the proxy model that Install puts into a file dialog. Install follows the dialog's
 * selected name filter and switches the executables-only flag, which refilters the listed files.
 */
#include "app/ExecutableFilter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>

TExecutableFilter::TExecutableFilter(QObject *parent) : QSortFilterProxyModel(parent) {}

void TExecutableFilter::SetExecutablesOnly(bool only)
{
    // An unchanged value returns early, so the whole view is not refiltered.
    if (only == executablesOnly_)
        return;
    executablesOnly_ = only;
    invalidateFilter();
}

bool TExecutableFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    // With any source model other than QFileSystemModel every row passes.
    if (!executablesOnly_ || !files)
        return true;
    const QFileInfo info = files->fileInfo(files->index(sourceRow, 0, sourceParent));
    return info.isDir() || info.isExecutable();
}

TExecutableFilter *TExecutableFilter::Install(QFileDialog *dialog, const QString &applicationsFilter)
{
    auto *filter = new TExecutableFilter(dialog);
    const auto follow = [filter, applicationsFilter](const QString &nameFilter) {
        filter->SetExecutablesOnly(nameFilter.startsWith(applicationsFilter));
    };
    follow(dialog->selectedNameFilter());
    dialog->setProxyModel(filter);
    connect(dialog, &QFileDialog::filterSelected, filter, follow);
    return filter;
}
