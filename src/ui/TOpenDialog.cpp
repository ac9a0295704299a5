/*
 * Runs a modal open-file dialog from the settings stored in the TOpenDialog object, and writes the
 * user's choice back into that object. ToNameFilters first turns the pipe-separated filter string
 * into Qt name filters. Execute then builds a stack QFileDialog, points dialog_ at it for the
 * whole of exec(), and tracks the current file through currentChanged. When the user accepts, it
 * stores the files and the filter they chose.
 */
#include "ui/TOpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "platform/ApplicationCore.h"

TOpenDialog::TOpenDialog(QObject *owner) : QObject(owner) {}

// dialog_ is only non-null while Execute is inside exec(), so destroying the object then ends that
// dialog by rejecting it.
TOpenDialog::~TOpenDialog()
{
    if (dialog_)
        dialog_->reject();
}

QStringList TOpenDialog::ToNameFilters(const QString &filter)
{
    QStringList result;
    const QStringList parts = filter.split(u'|');
    // Parts are read in description/mask pairs, and an unpaired trailing part is ignored. For
    // example, "Text|*.txt;*.log|Extra" gives only {"Text (*.txt *.log)"}.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList masks = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString &m : masks) {
            m = m.trimmed();
            if (m == QLatin1String("*.*"))
                m = QStringLiteral("*"); // every file, with or without a dot
        }
        const QString patterns = masks.join(u' ');
        // "Applications (*.exe)" already names its patterns at the end.
        if (!description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
            description += QStringLiteral(" (") + patterns + QLatin1Char(')');
        result.append(description);
    }
    return result;
}

bool TOpenDialog::Execute(QWidget *parent)
{
    QFileDialog dialog(parent, title_);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Multi-select takes precedence over the must-exist flag, and with neither flag any name,
    // existing or not, can be chosen.
    dialog.setFileMode((options_ & ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                       : (options_ & ofFileMustExist)  ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, (options_ & ofReadOnly) != 0);
    const QStringList filters = ToNameFilters(filter_);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // FilterIndex counts from 1 and is clamped into range. With two filters, 0 picks the first
        // one and 5 picks the second.
        dialog.selectNameFilter(filters.value(std::clamp(filterIndex_, 1, int(filters.size())) - 1));
    }
    QString ext = defaultExt_;
    // Leading stars and dots are stripped, so "*.txt" and ".txt" both become the suffix "txt".
    while (ext.startsWith(u'*') || ext.startsWith(u'.'))
        ext.remove(0, 1);
    dialog.setDefaultSuffix(ext);
    if (!initialDir_.isEmpty() && QFileInfo(initialDir_).isDir())
        dialog.setDirectory(initialDir_);
    if (!fileName_.isEmpty())
        dialog.selectFile(fileName_);
    // Keeps fileName_ up to date while the dialog is still open, so OnSelectionChange sees the
    // file under the cursor.
    connect(&dialog, &QFileDialog::currentChanged, this, [this](const QString &path) {
        ApplicationCore::Guard(this, [&] {
            if (path.isEmpty() || QFileInfo(path).isDir())
                return; // moving over folders selects no file
            fileName_ = path;
            if (OnSelectionChange)
                OnSelectionChange(this);
        });
    });
    // Set only around exec(), so Dialog() and the destructor reach the dialog while it is running
    // and nowhere else.
    dialog_ = &dialog;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialog_ = nullptr;
    if (accepted) {
        files_ = dialog.selectedFiles();
        if (!files_.isEmpty())
            fileName_ = files_.first();
        // If the chosen filter is not in the list, indexOf returns -1, which gives 0, and the max
        // turns that back into 1.
        filterIndex_ = std::max(1, int(filters.indexOf(dialog.selectedNameFilter())) + 1);
    }
    return accepted;
}
