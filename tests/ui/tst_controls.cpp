/*
 * Widget tests for the form controls. init shows a fresh 400 by 300 form and cleanup deletes it,
 * so every control created with form_ as parent goes with it. Cases drive controls with simulated
 * keys and mouse clicks and compare the outcome with what setters, Qt properties and event
 * handlers give: key filtering in edits, which changes raise OnClick or OnChange, list selection
 * after deletions, how memos store, show and scroll lines, timers and open-dialog filter strings.
 * Results that arrive through the event loop are awaited with QTRY macros.
 */
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "ui/Clipboard.h"
#include "ui/TButton.h"
#include "ui/TCheckBox.h"
#include "ui/TEdit.h"
#include "ui/TForm.h"
#include "ui/TLabel.h"
#include "ui/TListBox.h"
#include "ui/TMemo.h"
#include "ui/TOpenDialog.h"
#include "ui/TStatusBar.h"
#include "ui/TTimer.h"

namespace {

// The options window's port filter: digits and backspace only.
QModelIndex IndexOf(QListView *view, const QString &name)
{
    // Searches only the rows directly under the view's root, matching the shown text and skipping
    // hidden rows. The result is invalid both for a file the dialog filters out and for one not
    // yet read from the folder.
    QAbstractItemModel *model = view->model();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        if (index.data().toString() == name && !view->isRowHidden(row))
            return index;
    }
    return {};
}

void DigitsOnly(QObject *, char32_t &key)
{
    // Setting key to 0 drops the keystroke. Code 8, backspace, is let through so that editing
    // still works.
    if (!(key >= '0' && key <= '9') && key != 8)
        key = 0;
}

} // namespace

class tst_Controls : public QObject {
    Q_OBJECT
private:
    TForm *form_ = nullptr;

private Q_SLOTS:
    void init()
    {
        form_ = new TForm;
        form_->SetClientSize(400, 300);
        form_->Show();
        // Key and mouse events need an exposed window, so every case starts from a shown form.
        QVERIFY(QTest::qWaitForWindowExposed(form_));
    }

    void cleanup()
    {
        delete form_;
        form_ = nullptr;
    }

    void editKeyFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("letters dropped") << "1a2b3"
                                         << "123";
        QTest::newRow("blank and minus dropped") << "-4 5"
                                                 << "45";
        // The sixth and seventh digits are refused by SetMaxLength(5), not by the filter.
        QTest::newRow("sixth digit refused") << "1234567"
                                             << "12345";
    }

    void editKeyFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        auto *edit = new TEdit(form_);
        edit->SetMaxLength(5);
        edit->OnKeyPress = DigitsOnly;
        edit->show();
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->Text(), expected);
        // Backspace passes the filter and removes the last character, for example "12345" becomes
        // "1234".
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->Text(), expected.chopped(1));
    }

    void editKeyReplacementAndBlockedBackspace()
    {
        auto *edit = new TEdit(form_);
        edit->show();
        QString seen;
        // The handler sees each key before it is applied and may replace it. seen records the key
        // as it arrived, so 'a' is logged while 'b' is inserted, and backspace shows as code 8.
        edit->OnKeyPress = [&](QObject *, char32_t &key) {
            seen.append(QChar(char16_t(key)));
            if (key == 'a')
                key = 'b';
            else if (key == 8)
                key = 0;
        };
        QTest::keyClicks(edit, QStringLiteral("xa"));
        QCOMPARE(edit->Text(), QStringLiteral("xb"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->Text(), QStringLiteral("xb")); // backspace dropped by the handler
        QCOMPARE(seen, QStringLiteral("xa\b"));
    }

    void editChangeAndProperty()
    {
        auto *edit = new TEdit(form_);
        int changes = 0;
        edit->OnChange = [&](QObject *sender) {
            QCOMPARE(sender, edit);
            ++changes;
        };
        edit->SetText(QStringLiteral("10.0.0.1"));
        QCOMPARE(changes, 1);
        // OnChange fires only when the text really differs.
        edit->SetText(QStringLiteral("10.0.0.1")); // same text: no change
        QCOMPARE(changes, 1);
        // The Qt property goes through the same setter, so it counts as a change as well.
        QVERIFY(edit->setProperty("Text", QStringLiteral("abc")));
        QCOMPARE(edit->property("Text").toString(), QStringLiteral("abc"));
        QCOMPARE(changes, 2);
        edit->SetReadOnly(true);
        edit->setFocus();
        // Read-only refuses typed keys, so the text stays "abc".
        QTest::keyClicks(edit, QStringLiteral("zz"));
        QCOMPARE(edit->Text(), QStringLiteral("abc"));
    }

    void checkBoxClickOnlyFromUser()
    {
        auto *box = new TCheckBox(QStringLiteral("Monitor ports Active"), form_);
        box->setGeometry(24, 128, 113, 17);
        box->show();
        int clicks = 0;
        bool checkedInHandler = false;
        box->OnClick = [&](QObject *) {
            ++clicks;
            checkedInHandler = box->Checked();
        };
        // Changes made in code, by setter or by property, never raise OnClick. Only a user's click
        // or the Space key does.
        box->SetChecked(true);
        QCOMPARE(clicks, 0);
        QVERIFY(box->setProperty("Checked", false));
        QCOMPARE(box->property("Checked").toBool(), false);
        QCOMPARE(clicks, 0);
        // The click lands 6 pixels in, halfway down the box.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        QCOMPARE(clicks, 1);
        QVERIFY(checkedInHandler); // the handler sees the new state
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(clicks, 2);
        QVERIFY(!box->Checked());
    }

    void listBoxItemsAndSelection()
    {
        auto *list = new TListBox(form_);
        // -1 means nothing is selected.
        QCOMPARE(list->ItemIndex(), -1);
        QVERIFY(list->setProperty("Items", QStringList{"60", "120", "201"}));
        QCOMPARE(list->property("Items").toStringList(), (QStringList{"60", "120", "201"}));
        // AddItem returns the new item's index: 3 after three items.
        QCOMPARE(list->AddItem(QStringLiteral("407")), 3);
        QCOMPARE(list->IndexOf(QStringLiteral("201")), 2);
        QCOMPARE(list->IndexOf(QStringLiteral("080")), -1);
        QCOMPARE(list->ItemIndex(), -1);
        list->SetItemIndex(1);
        QCOMPARE(list->ItemIndex(), 1);
        list->DeleteItem(list->ItemIndex());
        QCOMPARE(list->Items(), (QStringList{"60", "201", "407"}));
        QCOMPARE(list->ItemIndex(), -1); // the deleted item's selection does not pass on
        list->SetItemIndex(2);
        list->DeleteItem(0); // another item's deletion keeps the selection
        // Items were 60, 201, 407 with 407 selected at 2. Deleting index 0 leaves 201, 407, and
        // the selection moves to 1, still on 407.
        QCOMPARE(list->ItemIndex(), 1);
        QCOMPARE(list->Item(list->ItemIndex()), QStringLiteral("407"));
        list->AddItem(QStringLiteral("120"));
        // With three items (201, 407, 120), index 7 is out of range and clears the selection
        // instead of being kept.
        list->SetItemIndex(7);
        QCOMPARE(list->ItemIndex(), -1);
        list->DeleteItem(-1); // nothing selected: nothing deleted
        // An index past the end deletes nothing either, so Count stays 3.
        list->DeleteItem(10);
        QCOMPARE(list->Count(), 3);
        list->ClearItems();
        QCOMPARE(list->Items(), QStringList());
    }

    void listBoxUserSelection()
    {
        auto *list = new TListBox(form_);
        list->setGeometry(8, 16, 217, 65);
        list->SetItems({"60", "120", "201"});
        list->show();
        int clicks = 0;
        list->OnClick = [&](QObject *) { ++clicks; };
        const QRect second = list->visualItemRect(list->item(1));
        // Clicking the centre of the second item's rectangle selects it as a user would, and
        // raises OnClick once.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(list->ItemIndex(), 1);
        QCOMPARE(clicks, 1);
    }

    void listBoxColumns()
    {
        auto *list = new TListBox(form_);
        list->setGeometry(8, 16, 217, 65);
        list->SetColumns(5);
        list->SetItemHeight(13);
        list->SetTabWidth(56);
        list->SetItems({"60", "120", "201", "407", "850", "1024", "1026"});
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list));
        const QRect first = list->visualItemRect(list->item(0));
        const QRect second = list->visualItemRect(list->item(1));
        QCOMPARE(first.height(), 13);
        QCOMPARE(second.left(), first.left()); // top to bottom first
        // Items fill a column top to bottom, each directly under the last, with no gap.
        QCOMPARE(second.top(), first.bottom() + 1);
        int perColumn = 1;
        // Counting the items that share the first item's left edge gives how many rows one column
        // holds.
        while (perColumn < list->Count() && list->visualItemRect(list->item(perColumn)).left() == first.left())
            ++perColumn;
        QVERIFY(perColumn < 7); // the items do not fit one column
        const QRect nextColumn = list->visualItemRect(list->item(perColumn));
        QCOMPARE(nextColumn.top(), first.top());
        // Five columns split the viewport width evenly, so the next column starts one fifth of
        // that width to the right, at the same top.
        QCOMPARE(nextColumn.left() - first.left(), list->viewport()->width() / 5);
    }

    void memoKeepsLinesExactly()
    {
        auto *memo = new TMemo(form_);
        memo->SetReadOnly(true);
        memo->SetScrollBars(TScrollStyle::ssVertical);
        memo->SetLines({QStringLiteral("Status Console"), QString()});
        QCOMPARE(memo->LineCount(), 2);
        memo->AddLine(QStringLiteral("\r"));
        memo->AddLine(QStringLiteral("Opening monitoring ports"));
        memo->AddLine(QStringLiteral("\r"));
        // Lines are stored exactly as given, including a lone carriage return and an empty line.
        QCOMPARE(memo->Lines(), (QStringList{"Status Console", "", "\r", "Opening monitoring ports", "\r"}));
        QCOMPARE(memo->property("Lines").toStringList(), memo->Lines());
        QCOMPARE(TMemo::DisplayText(QStringLiteral("\r")), QString());
        // DisplayText is what a row shows: a line break becomes a space and a carriage return is
        // dropped, so "a\nb\r" shows as "a b".
        QCOMPARE(TMemo::DisplayText(QStringLiteral("a\nb\r")), QStringLiteral("a b"));
        // ssVertical keeps the vertical bar always shown.
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

        memo->ClearLines();
        QCOMPARE(memo->LineCount(), 0);
        memo->AddLine(QString());
        memo->AddLine(QStringLiteral("second"));
        QCOMPARE(memo->Lines(), (QStringList{"", "second"}));
    }

    void memoShowsEachLineAsOneRow()
    {
        auto *memo = new TMemo(form_);
        memo->SetScrollBars(TScrollStyle::ssVertical);
        const int rows = 5;
        // The height is chosen so that exactly five rows are visible.
        memo->setGeometry(0, 0, 251, rows * memo->fontMetrics().lineSpacing() + 4 + 2 * memo->frameWidth());
        memo->show();
        QVERIFY(QTest::qWaitForWindowExposed(memo));
        const QStringList lines{"one", "\r", "", "two", "\r", "three", "\r\n", "four", "", "five"};
        for (const QString &line : lines)
            memo->AddLine(line);
        // The view follows the new lines: the last five lines fill it exactly,
        // each carriage-return line taking one row.
        QTRY_COMPARE(memo->verticalScrollBar()->maximum(), lines.size() - rows);
        // The scroll value counts lines, so with ten lines and five rows both the maximum and
        // TopLine are 10 - 5 = 5.
        QCOMPARE(memo->TopLine(), lines.size() - rows);
        QVERIFY(memo->AtEnd());

        memo->verticalScrollBar()->setValue(0); // the user scrolls up...
        QCOMPARE(memo->TopLine(), 0);
        QVERIFY(!memo->AtEnd());
        memo->AddLine(QStringLiteral("six")); // ...and a new line brings the end back into view
        // There are eleven lines now, so the top line becomes 11 - 5 = 6.
        QTRY_COMPARE(memo->TopLine(), lines.size() + 1 - rows);

        memo->SelectAll();
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        // Copying gives the shown text, one row per line (eleven in all), so the "\r" line at
        // index 1 copies as an empty row.
        QCOMPARE(win::GetClipboardText().split(u'\n').size(), lines.size() + 1);
        QCOMPARE(win::GetClipboardText().split(u'\n').at(1), QString()); // shown text, one row
    }

    void memoWrapsLongLines()
    {
        auto *memo = new TMemo(form_);
        memo->SetScrollBars(TScrollStyle::ssVertical);
        const int spacing = memo->fontMetrics().lineSpacing();
        memo->setGeometry(0, 0, 120, 4 * spacing + 4 + 2 * memo->frameWidth());
        memo->show();
        memo->AddLine(QStringLiteral("Out of buffer space: Try setting less monitoring ports"));
        memo->AddLine(QStringLiteral("x"));
        // The long line needs several rows, so the two lines do not fit four rows
        // at once and the view scrolls to the short one.
        QTRY_COMPARE(memo->TopLine(), 1);
        memo->SetScrollBars(TScrollStyle::ssBoth); // no wrapping with a horizontal bar
        QTRY_COMPARE(memo->TopLine(), 0);
        // Without wrapping the long line runs past the width, so the horizontal range is above 0.
        QVERIFY(memo->horizontalScrollBar()->maximum() > 0);
    }

    void memoKeepsAtMostMaxLines()
    {
        auto *memo = new TMemo(form_);
        memo->SetMaxLines(3);
        for (int i = 1; i <= 5; ++i)
            memo->AddLine(QString::number(i));
        // Adding past the limit drops the oldest lines first: adding 1 to 5 with a limit of 3
        // keeps 3, 4, 5.
        QCOMPARE(memo->Lines(), (QStringList{"3", "4", "5"}));
        memo->SetMaxLines(0);
        memo->AddLine(QStringLiteral("6"));
        // A limit of 0 removes the cap, so a fourth line is kept.
        QCOMPARE(memo->LineCount(), 4);
    }

    void memoAppendsManyLines()
    {
        auto *memo = new TMemo(form_);
        memo->SetReadOnly(true);
        memo->SetScrollBars(TScrollStyle::ssVertical);
        memo->setGeometry(0, 0, 251, 257);
        memo->show();
        constexpr int kLines = 100000;
        for (int i = 0; i < kLines; ++i)
            memo->AddLine(QStringLiteral("*User has hit port %1*").arg(i));
        QCOMPARE(memo->LineCount(), kLines);
        QCOMPARE(memo->Lines().last(), QStringLiteral("*User has hit port 99999*"));
        // The maximum is the line count less the visible rows. Exceeding kLines - 30 holds while
        // fewer than 30 rows fit, whatever the font.
        QTRY_VERIFY(memo->verticalScrollBar()->maximum() > kLines - 30);
        // After a bulk append the view is still at the end.
        QCOMPARE(memo->TopLine(), memo->verticalScrollBar()->maximum());
        QVERIFY(memo->AtEnd());
    }

    void labelStatusBarButton()
    {
        auto *label = new TLabel(form_);
        label->SetCaption(QStringLiteral("<b>host</b>"));
        QCOMPARE(label->textFormat(), Qt::PlainText); // a host name is never markup
        label->SetColor(ui::clRed);
        // ui::clRed becomes the label's text colour in its palette and reads back unchanged.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(label->Color(), ui::clRed);
        label->SetAlignment(TAlignment::taCenter);
        QVERIFY(label->alignment() & Qt::AlignHCenter);

        auto *bar = new TStatusBar(form_);
        bar->SetSimpleText(QStringLiteral("Listening for connection"));
        QCOMPARE(bar->SimpleText(), QStringLiteral("Listening for connection"));

        auto *button = new TButton(QStringLiteral("Exit"), form_);
        int clicks = 0;
        button->OnClick = [&](QObject *) { ++clicks; };
        button->Click();
        button->SetEnabled(false);
        // Click on a disabled button does nothing, so only the first click counts.
        button->Click();
        QCOMPARE(clicks, 1);
    }

    void timerTicksAndStops()
    {
        TTimer timer;
        int ticks = 0;
        // The timer is disabled before the interval and handler are set, so no tick arrives first.
        // Running reports false while it is disabled.
        timer.SetEnabled(false);
        timer.SetInterval(10);
        timer.OnTimer = [&](QObject *) { ++ticks; };
        QVERIFY(!timer.Running());
        timer.SetEnabled(true);
        QTRY_VERIFY(ticks >= 3);
        timer.SetEnabled(false);
        QVERIFY(!timer.Running());
    }

    void timerExceptionGoesToHandler()
    {
        QStringList errors;
        // A handler's exception is caught at the timer's entry and passed to ApplicationCore's
        // handler instead of escaping the event loop. Disabling before the throw keeps it to one.
        ApplicationCore::SetExceptionHandler(
            [&](QObject *, const std::exception &e) { errors.append(QString::fromUtf8(e.what())); });
        TTimer timer;
        timer.SetInterval(5);
        timer.OnTimer = [&](QObject *) {
            timer.SetEnabled(false);
            throw std::runtime_error("tick failed");
        };
        QTRY_COMPARE(errors, QStringList{"tick failed"});
        // Clearing the handler restores the default for later cases.
        ApplicationCore::SetExceptionHandler({});
    }

    void openDialogFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        // The filter alternates description and mask, separated by '|'. A description that already
        // names its patterns is kept as it is.
        QTest::newRow("named patterns") << "Applications (*.exe)|*.exe" << QStringList{"Applications (*.exe)"};
        QTest::newRow("wave") << "WAVE Files (*.wav)|*.wav" << QStringList{"WAVE Files (*.wav)"};
        // Without patterns in the description the masks are appended, with ';' turned into a space
        // and *.* turned into *.
        QTest::newRow("two masks and all files")
            << "Sounds|*.wav;*.ogg|All files|*.*" << QStringList{"Sounds (*.wav *.ogg)", "All files (*)"};
        // A description with no mask after it gives no filter.
        QTest::newRow("dangling description") << "Only text" << QStringList{};
    }

    void openDialogFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(TOpenDialog::ToNameFilters(filter), expected);
    }

    void openDialogFollowsSelection()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *name : {"alarm.wav", "beep.wav", "notes.txt"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        TOpenDialog dialog(form_);
        dialog.SetFilter(QStringLiteral("WAVE Files (*.wav)|*.wav"));
        dialog.SetInitialDir(dir.path());
        // Both existence options let the test run only on files that are really there.
        dialog.SetOptions(ofHideReadOnly | ofPathMustExist | ofFileMustExist);
        QStringList seen;
        dialog.OnSelectionChange = [&](QObject *) { seen.append(QFileInfo(dialog.FileName()).fileName()); };
        // Execute runs the dialog modally, so the checks are queued to run inside its loop once it
        // is up.
        QTimer::singleShot(0, this, [&] {
            QFileDialog *fd = dialog.Dialog();
            QVERIFY(fd);
            QCOMPARE(fd->directory().absolutePath(), QDir(dir.path()).absolutePath());
            QCOMPARE(fd->selectedNameFilter(), QStringLiteral("WAVE Files (*.wav)"));
            auto *view = fd->findChild<QListView *>(QStringLiteral("listView"));
            QVERIFY(view);
            // Click the files as a user would, once the folder has been read.
            auto clickFile = [&](const QString &name) {
                QModelIndex index;
                // Retry until the folder has been read and the row exists.
                QTRY_VERIFY((index = IndexOf(view, name)).isValid());
                const QRect r = view->visualRect(index);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
            };
            clickFile(QStringLiteral("alarm.wav"));
            QTRY_COMPARE(seen.value(seen.size() - 1), QStringLiteral("alarm.wav"));
            clickFile(QStringLiteral("beep.wav"));
            QTRY_COMPARE(seen.value(seen.size() - 1), QStringLiteral("beep.wav"));
            QCOMPARE(IndexOf(view, QStringLiteral("notes.txt")).isValid(), false); // the filter holds
            fd->reject();                                                          // Cancel keeps the last file seen
        });
        // Cancel makes Execute return false, yet FileName keeps the last selection reported to
        // OnSelectionChange.
        QVERIFY(!dialog.Execute());
        QVERIFY(seen.contains(QStringLiteral("beep.wav")));
        QCOMPARE(QFileInfo(dialog.FileName()).fileName(), QStringLiteral("beep.wav"));
    }
};

QTEST_MAIN(tst_Controls)
#include "tst_controls.moc"
