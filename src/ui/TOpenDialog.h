#pragma once

#include <functional>

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QWidget;

// Dialog options as a bit set.
using TOpenOptions = unsigned;
constexpr TOpenOptions ofReadOnly = 0x1;
constexpr TOpenOptions ofHideReadOnly = 0x4;
constexpr TOpenOptions ofAllowMultiSelect = 0x200;
constexpr TOpenOptions ofPathMustExist = 0x800;
constexpr TOpenOptions ofFileMustExist = 0x1000;

// The file-open dialog (Qt's own, so the selection is seen while it is open
// and the filters hold). Filter is "Description|*.ext;*.ext2|..." pairs;
// FilterIndex counts from 1 (0 means the first).
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject *owner = nullptr);
    ~TOpenDialog() override;

    std::function<void(QObject *Sender)> OnSelectionChange;

    QString Filter() const { return filter_; }
    void SetFilter(const QString &filter) { filter_ = filter; }
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }
    QString InitialDir() const { return initialDir_; }
    void SetInitialDir(const QString &dir) { initialDir_ = dir; }
    QString DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const QString &ext) { defaultExt_ = ext; }
    QString Title() const { return title_; }
    void SetTitle(const QString &title) { title_ = title; }
    TOpenOptions Options() const { return options_; }
    void SetOptions(TOpenOptions options) { options_ = options; }
    // The current file while the dialog is open, the chosen one afterwards.
    QString FileName() const { return fileName_; }
    void SetFileName(const QString &name) { fileName_ = name; }
    QStringList Files() const { return files_; }

    // Runs the dialog modally; true when the user chose a file.
    bool Execute(QWidget *parent = nullptr);
    // The dialog while Execute runs (tests drive it); null otherwise.
    QFileDialog *Dialog() const { return dialog_; }

    // "Text files|*.txt;*.log" -> {"Text files (*.txt *.log)"}; "*.*" means all files.
    static QStringList ToNameFilters(const QString &filter);

private:
    QString filter_;
    int filterIndex_ = 1;
    QString initialDir_;
    QString defaultExt_;
    QString title_;
    TOpenOptions options_ = ofHideReadOnly;
    QString fileName_;
    QStringList files_;
    QPointer<QFileDialog> dialog_;
};
