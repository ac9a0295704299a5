/*
 * Drives the options window through its widgets the way a user would: defaults with nothing
 * stored, digit-only port edits, adding and deleting ports in the monitor and fake lists, settings
 * that outlive a restart, and the two file dialogs. init points the settings into a fresh
 * temporary folder and then calls Start, which creates and shows the window so it reads them. A
 * restart is Stop followed by Start on the same folder. Dialog tests queue their checks on a
 * zero-delay timer before clicking the button, because the click returns only once the dialog has
 * closed. RejectOnExit makes sure the dialog closes even when a check inside the timer returns
 * early.
 */
#include <functional>
#include <memory>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "ui/TButton.h"
#include "ui/TCheckBox.h"
#include "ui/TEdit.h"
#include "settings/TFormStorage.h"
#include "ui/TListBox.h"
#include "ui/TOpenDialog.h"
#include "app/Unit2.h"

namespace {

// These are the lists the window shows when nothing is stored. Expected results are built from
// them, e.g. kMonitorDefaults plus "80" after port 80 is added.
const QStringList kMonitorDefaults{"60", "120", "201", "407", "850", "1024", "1026"};
const QStringList kFakeDefaults{"1025", "1027", "1028", "1029", "1030", "1045"};

// The enabled rows a file dialog shows in its current folder.
QStringList ListedNames(QFileDialog *dialog)
{
    // This looks up the dialog's child widget by its object name. When no such view exists, the
    // result is an empty list, and a QTRY_COMPARE on it keeps polling until its timeout.
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (!view || !view->model())
        return {};
    QStringList names;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        // A row the current name filter excludes can still be in the model, shown disabled. Only
        // enabled rows count as listed.
        if (model->flags(index) & Qt::ItemIsEnabled)
            names.append(index.data().toString());
    }
    // Sorting makes comparisons independent of the model's row order, e.g. folders placed before
    // files.
    names.sort();
    return names;
}

// Moves the dialog's current item to the named entry, as the arrow keys do.
bool MoveTo(QFileDialog *dialog, const QString &name)
{
    // The current index is set directly rather than through key events. The tests rely on this
    // change reaching the dialog's selection, which the options window follows.
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    const QAbstractItemModel *model = view ? view->model() : nullptr;
    // Every row is checked, disabled ones included. The result is false when the view or model is
    // missing or when no row's text matches the name exactly.
    for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (index.data().toString() == name) {
            view->setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

void MakeFile(const QString &path, QFile::Permissions permissions)
{
    // A QVERIFY inside this void helper returns only from the helper, so a failure is recorded
    // while the calling test carries on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The permissions decide what the firewall dialog's "Applications" filter shows: the
    // executable "blocker" is listed, while "readme.txt" appears only under "All files".
    QVERIFY(file.setPermissions(permissions));
}

// Closes a running dialog however the checks inside it end.
struct RejectOnExit {
    TOpenDialog *dialog;
    // The pointer is not owned. The dialog is rejected only if it exists and is still visible, so
    // a dialog already accepted by the test is left alone.
    ~RejectOnExit()
    {
        if (dialog->Dialog() && dialog->Dialog()->isVisible())
            dialog->Dialog()->reject();
    }
};

} // namespace

class tst_Options : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> settings_;
    // Start also publishes this window through the global frmPSOptions, so the rest of the program
    // reaches the same window.
    std::unique_ptr<TfrmPSOptions> window_;
    // This collects the what() text of every exception the application's handler receives. cleanup
    // requires it to be empty, so an exception raised in a slot fails the test that caused it.
    QStringList exceptions_;

    // Creates the window as the program does and shows it (which reads the
    // stored settings).
    void Start()
    {
        window_ = std::make_unique<TfrmPSOptions>();
        frmPSOptions = window_.get();
        window_->Show();
        // Waiting for exposure makes sure later key and mouse events reach widgets that are really
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void Stop()
    {
        // Destroying the window counts as the program's end. The "window open" row of
        // settingsSurviveARestart needs the settings stored by this point without any Close.
        window_.reset();
        frmPSOptions = nullptr;
    }
    void CloseWindow()
    {
        window_->Close();
        // The window may hide asynchronously, so this polls until it is no longer visible.
        QTRY_VERIFY(!window_->isVisible());
    }
    static void DeleteItem(TListBox *list, TButton *deleteButton, const QString &item)
    {
        // This selects by text and then presses Delete. Delete removes only the selected item, as
        // deleteRemovesTheSelectedItemOnly shows.
        list->SetItemIndex(list->IndexOf(item));
        deleteButton->Click();
    }

private Q_SLOTS:
    void init()
    {
        // Each test starts with nothing stored.
        settings_ = std::make_unique<QTemporaryDir>();
        QVERIFY(settings_->isValid());
        // Settings are redirected into the temporary folder, so each test starts empty and never
        // touches the user's settings. This must happen before Start reads them.
        qputenv("XDG_CONFIG_HOME", settings_->path().toUtf8());
        exceptions_.clear();
        // Exceptions are recorded here instead of being reported, so cleanup can check them.
        ApplicationCore::SetExceptionHandler(
            [this](QObject *, const std::exception &e) { exceptions_.append(QString::fromUtf8(e.what())); });
        Start();
    }
    void cleanup()
    {
        // The window is destroyed while the handler is still installed, so exceptions raised
        // during its teardown are recorded. The folder is removed after the window that may write
        // into it. The QCOMPARE comes last so that a failure there cannot skip any of the
        // teardown.
        Stop();
        ApplicationCore::SetExceptionHandler({});
        settings_.reset();
        QCOMPARE(exceptions_, QStringList());
    }

    void defaultsWithNothingStored()
    {
        QCOMPARE(window_->Caption(), QStringLiteral("Nightrell Options"));
        QCOMPARE(window_->ClientWidth(), 464);
        QCOMPARE(window_->ClientHeight(), 260);
        // With nothing stored, both lists hold their defaults and both path edits and both check
        // boxes are blank.
        QCOMPARE(window_->ListBox1->Items(), kMonitorDefaults);
        QCOMPARE(window_->ListBox2->Items(), kFakeDefaults);
        QCOMPARE(window_->Edit1->Text(), QString());
        QCOMPARE(window_->Edit4->Text(), QString());
        QVERIFY(!window_->CheckBox1->Checked());
        QVERIFY(!window_->CheckBox2->Checked());
        QCOMPARE(window_->CheckBox1->Caption(), QStringLiteral("Play WAV on Portscan"));
        QCOMPARE(window_->CheckBox2->Caption(), QStringLiteral("AutoLaunch on portscan"));
    }

    void portEditsTakeDigitsOnly_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Each row types the same text into both port edits. Only digits are kept, at most five of
        // them, with no check against the port range.
        QTest::newRow("digits") << "8080"
                                << "8080";
        QTest::newRow("letters dropped") << "8a0b"
                                         << "80";
        QTest::newRow("blank and minus dropped") << "-1 2"
                                                 << "12";
        // The sixth key is refused, so "123456" shows as "12345".
        QTest::newRow("sixth digit refused") << "123456"
                                             << "12345";
        QTest::newRow("above the port range still fits") << "99999"
                                                         << "99999";
    }

    void portEditsTakeDigitsOnly()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        for (TEdit *edit : {window_->Edit2, window_->Edit3}) {
            edit->clear();
            // keyClicks sends real key events, so the filter on typed input is what gets tested
            // here. addPort uses SetText to get around it.
            QTest::keyClicks(edit, typed);
            QCOMPARE(edit->Text(), shown);
        }
    }

    void backspaceWorksInPortEdits()
    {
        for (TEdit *edit : {window_->Edit2, window_->Edit3}) {
            QTest::keyClicks(edit, QStringLiteral("123"));
            // Backspace must get through the digit filter: "123" becomes "12".
            QTest::keyClick(edit, Qt::Key_Backspace);
            QCOMPARE(edit->Text(), QStringLiteral("12"));
        }
    }

    void addPort_data()
    {
        QTest::addColumn<bool>("monitorGroup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("monitor");
        QTest::addColumn<QStringList>("fake");
        // Add rules: empty text adds nothing; a port already in either list is refused, e.g.
        // "1025" is in the fake list; "060" is compared as text, so it differs from "60"; text
        // containing a non-digit such as "8o" is refused; "99999" is added because there is no
        // upper bound.
        QTest::newRow("monitor: empty edit") << true << "" << kMonitorDefaults << kFakeDefaults;
        QTest::newRow("monitor: new port") << true << "80" << kMonitorDefaults + QStringList{"80"} << kFakeDefaults;
        QTest::newRow("monitor: held by the fake list") << true << "1025" << kMonitorDefaults << kFakeDefaults;
        QTest::newRow("monitor: first item again") << true << "60" << kMonitorDefaults << kFakeDefaults;
        QTest::newRow("monitor: leading zero is another item")
            << true << "060" << kMonitorDefaults + QStringList{"060"} << kFakeDefaults;
        QTest::newRow("monitor: above 65535")
            << true << "99999" << kMonitorDefaults + QStringList{"99999"} << kFakeDefaults;
        QTest::newRow("monitor: pasted letters") << true << "8o" << kMonitorDefaults << kFakeDefaults;
        QTest::newRow("fake: new port") << false << "2000" << kMonitorDefaults << kFakeDefaults + QStringList{"2000"};
        QTest::newRow("fake: held by the monitor list") << false << "1024" << kMonitorDefaults << kFakeDefaults;
        QTest::newRow("fake: first item again") << false << "1025" << kMonitorDefaults << kFakeDefaults;
    }

    void addPort()
    {
        QFETCH(bool, monitorGroup);
        QFETCH(QString, text);
        QFETCH(QStringList, monitor);
        QFETCH(QStringList, fake);
        TEdit *edit = monitorGroup ? window_->Edit2 : window_->Edit3;
        TButton *add = monitorGroup ? window_->Button2 : window_->Button5;
        // SetText bypasses the key filter, so text containing letters can reach the Add check.
        edit->SetText(text); // as typed or pasted
        add->Click();
        QCOMPARE(window_->ListBox1->Items(), monitor);
        QCOMPARE(window_->ListBox2->Items(), fake);
        QCOMPARE(edit->Text(), text); // the edit keeps its text
        // The edit still holds the same text, so a second Add has to be refused as a duplicate, or
        // refused again for the same reason as the first one.
        add->Click();                 // a second Add of the same text adds nothing
        QCOMPARE(window_->ListBox1->Items(), monitor);
        QCOMPARE(window_->ListBox2->Items(), fake);
    }

    void deleteRemovesTheSelectedItemOnly()
    {
        window_->ListBox1->SetItemIndex(-1);
        // With no item selected, Delete leaves the list unchanged.
        window_->Button3->Click();
        QCOMPARE(window_->ListBox1->Items(), kMonitorDefaults);
        // Deleting "201" removes only that item, and the fake list stays as it was.
        DeleteItem(window_->ListBox1, window_->Button3, QStringLiteral("201"));
        QCOMPARE(window_->ListBox1->Items(), QStringList({"60", "120", "407", "850", "1024", "1026"}));
        QCOMPARE(window_->ListBox2->Items(), kFakeDefaults);

        window_->ListBox2->SetItemIndex(-1);
        window_->Button6->Click();
        QCOMPARE(window_->ListBox2->Items(), kFakeDefaults);
        DeleteItem(window_->ListBox2, window_->Button6, QStringLiteral("1045"));
        QCOMPARE(window_->ListBox2->Items(), QStringList({"1025", "1027", "1028", "1029", "1030"}));
    }

    void deleteRemovesOneItemPerClick_data()
    {
        QTest::addColumn<bool>("monitorGroup");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("monitor") << true << QStringList({"60", "201", "407", "850", "1024", "1026"});
        QTest::newRow("fake") << false << QStringList({"1025", "1028", "1029", "1030", "1045"});
    }

    // The user's way: click an item, then click Delete twice. The second
    // click finds nothing selected and deletes nothing.
    void deleteRemovesOneItemPerClick()
    {
        QFETCH(bool, monitorGroup);
        QFETCH(QStringList, left);
        TListBox *list = monitorGroup ? window_->ListBox1 : window_->ListBox2;
        TButton *deleteButton = monitorGroup ? window_->Button3 : window_->Button6;
        // This clicks the centre of row 1 with a real mouse event. Row 1 is "120" in the monitor
        // defaults and "1027" in the fake ones, and both are missing from the expected lists.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(list->ItemIndex(), 1);
        QTest::mouseClick(deleteButton, Qt::LeftButton);
        // After a delete, the selection is cleared to -1 rather than moving to a neighbouring row.
        // That is why the second click at the next step deletes nothing.
        QCOMPARE(list->ItemIndex(), -1);
        QTest::mouseClick(deleteButton, Qt::LeftButton);
        QCOMPARE(list->Items(), left);
    }

    void settingsSurviveARestart_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("window closed, then program end") << true;
        QTest::newRow("program end with the window open") << false;
    }

    void settingsSurviveARestart()
    {
        QFETCH(bool, closeFirst);
        window_->Edit2->SetText(QStringLiteral("8080"));
        window_->Button2->Click();
        // The fake list loses its first item, "1025".
        DeleteItem(window_->ListBox2, window_->Button6, QStringLiteral("1025"));
        window_->Edit1->SetText(QStringLiteral("/usr/local/bin/blocker"));
        window_->Edit4->SetText(QStringLiteral("/usr/share/sounds/alarm.wav"));
        window_->CheckBox1->SetChecked(true);
        window_->CheckBox2->SetChecked(true);
        if (closeFirst)
            CloseWindow();
        Stop();

        Start();
        // After the restart, the added port appears after the defaults.
        QCOMPARE(window_->ListBox1->Items(), kMonitorDefaults + QStringList{"8080"});
        QCOMPARE(window_->ListBox2->Items(), QStringList({"1027", "1028", "1029", "1030", "1045"}));
        QCOMPARE(window_->Edit1->Text(), QStringLiteral("/usr/local/bin/blocker"));
        QCOMPARE(window_->Edit4->Text(), QStringLiteral("/usr/share/sounds/alarm.wav"));
        QVERIFY(window_->CheckBox1->Checked());
        QVERIFY(window_->CheckBox2->Checked());

        // Switching back off is stored as well.
        window_->CheckBox1->SetChecked(false);
        // Unchecking and clearing must be stored just as setting values is. CheckBox2 keeps its
        // checked state from the earlier save.
        window_->Edit1->SetText(QString());
        CloseWindow();
        Stop();
        Start();
        QVERIFY(!window_->CheckBox1->Checked());
        QVERIFY(window_->CheckBox2->Checked());
        QCOMPARE(window_->Edit1->Text(), QString());
    }

    void emptiedListReturnsAsDefaultsAfterRestart()
    {
        // Every default is deleted, so the monitor list ends up empty.
        for (const QString &port : kMonitorDefaults)
            DeleteItem(window_->ListBox1, window_->Button3, port);
        QCOMPARE(window_->ListBox1->Count(), 0);
        CloseWindow();
        // For the rest of this run the list stays empty, even when read again.
        window_->Show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QCOMPARE(window_->ListBox1->Count(), 0);
        CloseWindow();
        Stop();

        Start();
        // After a restart, an empty monitor list comes back as the defaults, and the fake list is
        // untouched.
        QCOMPARE(window_->ListBox1->Items(), kMonitorDefaults);
        QCOMPARE(window_->ListBox2->Items(), kFakeDefaults);
    }

    void unsavedChangesGiveWayToAReadBack()
    {
        // Closing stores "/tmp/saved.wav". The later edit is not stored, so RestoreSettings
        // replaces it with the stored path.
        window_->Edit4->SetText(QStringLiteral("/tmp/saved.wav"));
        CloseWindow();
        window_->Show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        window_->Edit4->SetText(QStringLiteral("/tmp/unsaved.wav"));
        window_->FormStorage1->RestoreSettings(); // what activating the main window does
        QCOMPARE(window_->Edit4->Text(), QStringLiteral("/tmp/saved.wav"));
    }

    void firewallDialogListsPrograms()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder holds an executable file, a non-executable file and a subfolder, one for each
        // case the filters treat differently.
        MakeFile(dir.filePath("blocker"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        MakeFile(dir.filePath("readme.txt"), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QDir(dir.path()).mkdir("tools"));
        // The firewall dialog starts at "/" by default. Here it is pointed at the temporary folder
        // so the listing is predictable.
        QCOMPARE(window_->OpenDialog1->InitialDir(), QStringLiteral("/"));
        window_->OpenDialog1->SetInitialDir(dir.path());

        bool checked = false;
        // The timer fires inside the dialog's event loop once Click has opened it. References to
        // the locals stay valid because Click does not return before the dialog closes.
        QTimer::singleShot(0, this, [&] {
            RejectOnExit closer{window_->OpenDialog1};
            QFileDialog *dialog = window_->OpenDialog1->Dialog();
            QVERIFY(dialog);
            // Both filters use "*". Under "Applications" only executables and folders are listed.
            QCOMPARE(dialog->nameFilters(), QStringList({"Applications (*)", "All files (*)"}));
            // The file model loads the folder asynchronously, so the check polls.
            QTRY_COMPARE(ListedNames(dialog), QStringList({"blocker", "tools"}));
            // The user picks "All files": every file shows.
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            QVERIFY(combo);
            // Down moves the combo to its second filter, "All files", which lists readme.txt as
            // well.
            QTest::keyClick(combo, Qt::Key_Down);
            QTRY_COMPARE(ListedNames(dialog), QStringList({"blocker", "readme.txt", "tools"}));
            // The path follows the selection, and Cancel leaves it there.
            QVERIFY(MoveTo(dialog, QStringLiteral("blocker")));
            // Edit1 follows the dialog's selection before anything is accepted.
            QCOMPARE(window_->Edit1->Text(), dir.filePath("blocker"));
            QVERIFY(MoveTo(dialog, QStringLiteral("tools"))); // a folder is no choice
            QVERIFY(MoveTo(dialog, QStringLiteral("readme.txt")));
            // This is reached only if every check above passed, since a failed QVERIFY returns
            // from the lambda first.
            checked = true;
        });
        window_->Button1->Click();
        QVERIFY(checked);
        // The dialog was cancelled by RejectOnExit, yet Edit1 keeps readme.txt, the last file
        // selected.
        QCOMPARE(window_->Edit1->Text(), dir.filePath("readme.txt"));
    }

    void typedPathIsTheChoice_data()
    {
        QTest::addColumn<bool>("firewall");
        QTest::newRow("firewall") << true;
        QTest::newRow("sound") << false;
    }

    // A full path typed into the dialog's name field and confirmed is the
    // chosen file, although no selection inside the dialog ever showed it.
    void typedPathIsTheChoice()
    {
        QFETCH(bool, firewall);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(firewall ? "blocker" : "alert.wav");
        // The file is made executable in both cases, so the firewall's "Applications" filter would
        // list it too.
        MakeFile(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TOpenDialog *open = firewall ? window_->OpenDialog1 : window_->OpenDialog2;
        bool typed = false;
        QTimer::singleShot(0, this, [&] {
            RejectOnExit closer{open};
            QFileDialog *dialog = open->Dialog();
            QVERIFY(dialog);
            QTRY_VERIFY(!firewall || dialog->proxyModel()); // narrowed to programs first, as the user sees it
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path); // typed or pasted
            // Return confirms the typed path, so the dialog is accepted and RejectOnExit finds it
            // already hidden.
            QTest::keyClick(name, Qt::Key_Return);
            typed = true;
        });
        (firewall ? window_->Button1 : window_->Button8)->Click();
        QVERIFY(typed);
        QCOMPARE((firewall ? window_->Edit1 : window_->Edit4)->Text(), path);
    }

    void soundDialogListsWaveFilesInAnyCase()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *name : {"alert.WAV", "beep.wav", "notes.txt"})
            MakeFile(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
        const QString start = window_->OpenDialog2->InitialDir();
        // Either starting folder is accepted, but it has to be an existing folder.
        QVERIFY(start == QStringLiteral("/usr/share/sounds") || start == QStringLiteral("/"));
        QVERIFY(QFileInfo(start).isDir());
        window_->OpenDialog2->SetInitialDir(dir.path());

        bool checked = false;
        QTimer::singleShot(0, this, [&] {
            RejectOnExit closer{window_->OpenDialog2};
            QFileDialog *dialog = window_->OpenDialog2->Dialog();
            QVERIFY(dialog);
            QCOMPARE(dialog->nameFilters(), QStringList({"WAVE Files (*.wav)"}));
            // "*.wav" also matches "alert.WAV", so the match ignores case, while notes.txt stays
            // hidden.
            QTRY_COMPARE(ListedNames(dialog), QStringList({"alert.WAV", "beep.wav"}));
            QVERIFY(MoveTo(dialog, QStringLiteral("alert.WAV")));
            checked = true;
        });
        window_->Button8->Click();
        QVERIFY(checked);
        QCOMPARE(window_->Edit4->Text(), dir.filePath("alert.WAV"));
    }
};

// QTEST_MAIN creates a full application object because these tests need widgets and file dialogs.
QTEST_MAIN(tst_Options)
#include "tst_options.moc"
