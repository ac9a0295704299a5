/*
 * Tests the form storage component, which keeps a window's placement and chosen control properties
 * in a per-user REGEDIT4-style registry file. TfrmPSOptions builds a copy of the program's options
 * window and sets up its storage component last, with the section, registry use and stored lines.
 * Each test drives that window through Show, Close, RestoreSettings, SaveSettings or destruction,
 * then compares the file's text with text assembled by ExpectedFile, or writes a file with
 * WriteRegistry and StoredFile and checks the controls. init gives every test its own empty config
 * directory, so no file is left over from an earlier test. Data-driven tests take their rows from
 * the matching _data slot.
 */
#include <string>
#include <vector>

#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ApplicationCore.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFile.h"
#include "ui/TCheckBox.h"
#include "ui/TEdit.h"
#include "settings/TFormStorage.h"
#include "ui/TListBox.h"
#include "settings/TRegIniFile.h"
#include "settings/TWinMinMaxInfo.h"
#include "support/OutputCapture.h"

// A window built like the program's options window: two port lists, two
// paths, two check boxes, grouped as there, with its stored-properties component.
class TfrmPSOptions : public TForm {
    Q_OBJECT
public:
    // Each line is "Component.Property". The order matters: ExpectedFile writes Edit4_Text before
    // Edit1_Text and CheckBox1 before CheckBox2, and loadRules replaces element 2, the Edit4 line.
    static std::vector<std::string> DefaultLines()
    {
        return {"ListBox1.Items", "ListBox2.Items",    "Edit4.Text",
                "Edit1.Text",     "CheckBox1.Checked", "CheckBox2.Checked"};
    }
    // The ports ListBox1 holds when nothing was loaded; tests compare against them to show that a
    // list was left alone.
    static QStringList DefaultMonitorPorts() { return {"60", "120", "201", "407", "850", "1024", "1026"}; }
    static QStringList DefaultFakePorts() { return {"1025", "1027", "1028", "1029", "1030", "1045"}; }

    // The placement tests pass bsSizeable, since a sizeable border lets a restore change the width
    // and height as well as the position.
    explicit TfrmPSOptions(const std::vector<std::string> &lines = DefaultLines(),
                           TBorderStyle border = TBorderStyle::bsSingle)
    {
        // The object name and class name feed TFormPlacement::DefaultSection, as
        // defaultKeyAndSection checks.
        setObjectName("frmPSOptions");
        SetCaption("Nightrell Options");
        SetBorderStyle(border);
        // Fixed starting client size and position, which a restore of NormPos may then move.
        SetClientSize(464, 260);
        move(40, 50);
        auto *monitor = Group("GroupBox1", 0, 8, 233, 121);
        ListBox1 = Named(new TListBox(monitor), "ListBox1");
        ListBox1->setGeometry(8, 16, 217, 65);
        ListBox1->SetItems(DefaultMonitorPorts());
        Edit2 = Named(new TEdit(monitor), "Edit2");
        auto *fake = Group("GroupBox2", 0, 136, 233, 121);
        ListBox2 = Named(new TListBox(fake), "ListBox2");
        ListBox2->SetItems(DefaultFakePorts());
        Edit3 = Named(new TEdit(fake), "Edit3");
        auto *firewall = Group("GroupBox3", 240, 8, 217, 97);
        CheckBox2 = Named(new TCheckBox("AutoLaunch on portscan", firewall), "CheckBox2");
        Edit1 = Named(new TEdit(firewall), "Edit1");
        auto *sound = Group("GroupBox4", 240, 120, 217, 97);
        CheckBox1 = Named(new TCheckBox("Play WAV on Portscan", sound), "CheckBox1");
        Edit4 = Named(new TEdit(sound), "Edit4");

        // Every control is named before this point because the stored lines refer to controls by
        // object name. The component is configured last so those names already exist.
        FormStorage1 = Named(new TFormStorage(this), "FormStorage1");
        // The section gives the key "<app key>\Harbinet", and each list gets its own key with the
        // list's name appended, such as "Harbinet.ListBox1_Items", as ExpectedFile spells out.
        FormStorage1->SetIniSection("Harbinet");
        FormStorage1->SetUseRegistry(true);
        FormStorage1->SetStoredProps(lines);
        // Loaded comes after SetStoredProps so that the component starts from the lines it was
        // given.
        FormStorage1->Loaded();
    }

    // Child widgets owned by the form through Qt parenting. Tests that delete one set its pointer
    // to nullptr so it does not dangle.
    TListBox *ListBox1, *ListBox2;
    TEdit *Edit1, *Edit2, *Edit3, *Edit4;
    TCheckBox *CheckBox1, *CheckBox2;
    TFormStorage *FormStorage1;

private:
    // Returns the same pointer with its own type, so a control can be created, named and assigned
    // in one expression.
    template <class T> static T *Named(T *object, const char *name)
    {
        object->setObjectName(name);
        return object;
    }
    // Group boxes are only parents for layout. Nothing refers to them after construction, so they
    // get no field.
    QGroupBox *Group(const char *name, int x, int y, int w, int h)
    {
        auto *box = Named(new QGroupBox(this), name);
        box->setGeometry(x, y, w, h);
        return box;
    }
};

namespace {

// Compares two texts line by line, so a failure shows the first line that differs.
#define COMPARE_TEXT(actual, expected)                                                                                 \
    do {                                                                                                               \
        const QStringList a_ = QString::fromStdString(actual).split('\n');                                             \
        const QStringList e_ = QString::fromStdString(expected).split('\n');                                           \
        for (qsizetype i_ = 0; i_ < std::min(a_.size(), e_.size()); ++i_)                                              \
            QCOMPARE(a_[i_], e_[i_]);                                                                                  \
        QCOMPARE(a_.size(), e_.size());                                                                                \
    } while (false)

// A file that cannot be opened reads as an empty string, so a missing file compares as empty text.
std::string ReadFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void WriteRegistry(const std::string &text)
{
    // The registry file's directory does not exist yet in a fresh config directory, so it is
    // created first.
    const QString path = QString::fromStdString(reg::RegistryFile::Path());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Truncate replaces any earlier content, so the file holds exactly the text given.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// The application key this test program's settings go to.
std::string AppKey()
{
    // Takes the part of the executable path after the last '/', so "/build/tst_formstorage" gives
    // "Software\tst_formstorage".
    return "Software\\" + QCoreApplication::applicationFilePath().section('/', -1).toStdString();
}

std::string Suffix()
{
    // On a 1920x1080 primary screen this gives "(1920x1080)". It must equal
    // TFormPlacement::ScreenSuffix, which defaultKeyAndSection checks.
    const QSize s = QGuiApplication::primaryScreen()->geometry().size();
    return "(" + std::to_string(s.width()) + "x" + std::to_string(s.height()) + ")";
}

std::string Quoted(const std::string &name, const std::string &value)
{
    // Nothing is escaped here, so callers pass values already in file form, as
    // savedValuesRoundTrip does with \".
    return "\"" + name + "\"=\"" + value + "\"\n";
}

// The file one save of the options window gives, spelled out value by value.
std::string ExpectedFile(const QRect &frame, bool visible, const QStringList &list1, const QStringList &list2,
                         const std::string &edit4 = "", const std::string &edit1 = "", bool check1 = false,
                         bool check2 = false)
{
    // The key lines are left open so each use can append its own subkey before the closing
    // bracket.
    const std::string root = "[HKEY_CURRENT_USER\\" + AppKey();
    // Right and bottom are left+width and top+height, not QRect::right()/bottom(). A frame at
    // (40,50) of size 480x300 gives "40,50,520,350".
    const std::string norm = std::to_string(frame.left()) + "," + std::to_string(frame.top()) + "," +
                             std::to_string(frame.left() + frame.width()) + "," +
                             std::to_string(frame.top() + frame.height());
    // A full save also writes the empty parent keys Software and the application key, each
    // followed by a blank line, before the section.
    std::string out = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n" + root + "]\n\n" + root + "\\Harbinet]\n";
    // Placement values always come first: both screen-suffixed and plain forms of MinMaxPos and
    // NormPos, with -1s when there is no min/max position. The stored properties follow in
    // DefaultLines order, except the lists, which get their own sections.
    out += Quoted("Flags", "0") + Quoted("ShowCmd", "1") + Quoted("MinMaxPos" + Suffix(), "-1,-1,-1,-1") +
           Quoted("MinMaxPos", "-1,-1,-1,-1") + Quoted("NormPos" + Suffix(), norm) + Quoted("NormPos", norm) +
           Quoted("Visible", visible ? "1" : "0") + Quoted("Edit4_Text", edit4) + Quoted("Edit1_Text", edit1) +
           Quoted("CheckBox1_Checked", check1 ? "True" : "False") +
           Quoted("CheckBox2_Checked", check2 ? "True" : "False") + "\n";
    // n advances even past an empty list, so the second list is always named ListBox2_Items. An
    // empty list writes no section at all.
    int n = 1;
    for (const QStringList &list : {list1, list2}) {
        if (!list.isEmpty()) {
            out += root + "\\Harbinet.ListBox" + std::to_string(n) + "_Items]\n" +
                   Quoted("Count", std::to_string(list.size()));
            for (int i = 0; i < list.size(); ++i)
                out += Quoted("Item" + std::to_string(i), list[i].toStdString());
            out += "\n";
        }
        ++n;
    }
    return out;
}

// A file holding the "Harbinet" section lines given (already formatted) and
// the list sections.
std::string StoredFile(const std::string &mainValues, const std::string &list1Values = "")
{
    // Unlike ExpectedFile, this omits the parent keys and every placement value that mainValues
    // does not itself contain. An empty list1Values gives a file with no list section.
    const std::string root = "[HKEY_CURRENT_USER\\" + AppKey();
    std::string out = "REGEDIT4\n\n" + root + "\\Harbinet]\n" + mainValues + "\n";
    if (!list1Values.empty())
        out += root + "\\Harbinet.ListBox1_Items]\n" + list1Values + "\n";
    return out;
}

} // namespace

// Runs the storage component against the registry file, one fresh config directory per test.
class tst_FormStorage : public QObject {
    Q_OBJECT

    QTemporaryDir *dir_ = nullptr;

private Q_SLOTS:
    void init()
    {
        // A new temporary directory, set as XDG_CONFIG_HOME before any form is built, gives each
        // test its own config location. noSaveBeforeFirstRestore relies on starting with no file
        // there.
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
    }
    void cleanup()
    {
        // Tests install handlers that capture their own locals by reference, so the handler is
        // cleared before the next test. Deleting the directory removes its files.
        ApplicationCore::SetExceptionHandler({});
        delete dir_;
    }

    // Checks the default naming. A window's section is its class name, its component's section is
    // "class.object", and a control's section is the class name joined directly to the object
    // name. By default the component keeps state and position.
    void defaultKeyAndSection()
    {
        QCOMPARE(TFormPlacement::DefaultRegistryKey(), AppKey());
        QCOMPARE(TFormPlacement::ScreenSuffix(), Suffix());
        TfrmPSOptions form;
        QCOMPARE(TFormPlacement::DefaultSection(&form), std::string("TfrmPSOptions"));
        QCOMPARE(TFormPlacement::DefaultSection(form.FormStorage1), std::string("TfrmPSOptions.FormStorage1"));
        QCOMPARE(TFormPlacement::DefaultSection(form.Edit1), std::string("TfrmPSOptionsEdit1"));
        QCOMPARE(form.FormStorage1->Options(), TPlacementOptions(fpState | fpPosition));
    }

    // One save with the default values gives exactly the stored layout; a load
    // gives the same values back; saving again writes the same bytes.
    void defaultSaveLayoutAndRoundTrip()
    {
        QRect frame;
        {
            TfrmPSOptions form;
            // Show reads the settings (Restored), and Close writes them (Saved). In this empty
            // directory the read finds nothing, so the file holds the designed values.
            form.Show();
            QVERIFY(form.FormStorage1->Restored());
            QTRY_VERIFY(form.isVisible());
            // The frame is taken while shown, because ExpectedFile builds NormPos from it.
            frame = form.frameGeometry();
            form.Close();
            QVERIFY(form.FormStorage1->Saved());
        }
        // Visible is "0" because the save happens on Close, after the window is hidden.
        const std::string expected =
            ExpectedFile(frame, false, TfrmPSOptions::DefaultMonitorPorts(), TfrmPSOptions::DefaultFakePorts());
        COMPARE_TEXT(ReadFile(reg::RegistryFile::Path()), expected);

        // Every control is changed and the window moved before Show. The restore inside Show must
        // replace all of it with the stored values.
        TfrmPSOptions form;
        form.ListBox1->SetItems({"1"});
        form.ListBox2->SetItems({"2", "3"});
        form.Edit1->SetText("x");
        form.Edit4->SetText("y");
        form.CheckBox1->SetChecked(true);
        form.CheckBox2->SetChecked(true);
        // Moving by (17,23) makes the later frame check show that NormPos was applied and the
        // window moved back.
        form.move(frame.topLeft() + QPoint(17, 23));
        form.Show();
        QCOMPARE(form.ListBox1->Items(), TfrmPSOptions::DefaultMonitorPorts());
        QCOMPARE(form.ListBox2->Items(), TfrmPSOptions::DefaultFakePorts());
        QCOMPARE(form.Edit1->Text(), QString());
        QCOMPARE(form.Edit4->Text(), QString());
        QVERIFY(!form.CheckBox1->Checked());
        QVERIFY(!form.CheckBox2->Checked());
        QTRY_COMPARE(form.frameGeometry(), frame);
        form.Close();
        // Closing again must write text identical to the first save.
        COMPARE_TEXT(ReadFile(reg::RegistryFile::Path()), expected);
    }

    // Stored texts with spaces and quotes survive a save and a load.
    void savedValuesRoundTrip()
    {
        QRect frame;
        {
            TfrmPSOptions form;
            form.Show();
            form.ListBox1->SetItems({" 80 ", "443"});
            form.Edit4->SetText("  /tmp/alert.wav ");
            // The quotes in this path appear in the file as \" and must come back unescaped.
            form.Edit1->SetText("/usr/bin/fw \"x\"");
            form.CheckBox1->SetChecked(true);
            frame = form.frameGeometry();
            form.Close();
        }
        // Paths are stored trimmed, list lines as they are.
        COMPARE_TEXT(ReadFile(reg::RegistryFile::Path()),
                     ExpectedFile(frame, false, {" 80 ", "443"}, TfrmPSOptions::DefaultFakePorts(), "/tmp/alert.wav",
                                  "/usr/bin/fw \\\"x\\\"", true, false));
        TfrmPSOptions form;
        form.Show();
        QCOMPARE(form.ListBox1->Items(), QStringList({" 80 ", "443"}));
        QCOMPARE(form.Edit4->Text(), QString("/tmp/alert.wav"));
        QCOMPARE(form.Edit1->Text(), QString("/usr/bin/fw \"x\""));
        QVERIFY(form.CheckBox1->Checked());
        QVERIFY(!form.CheckBox2->Checked());
    }

    // A list the user emptied leaves no section, so the next run starts with
    // the designed ports rather than with nothing.
    void emptiedListIsNotPersisted()
    {
        {
            TfrmPSOptions form;
            form.Show();
            form.Close();
        }
        {
            TfrmPSOptions form;
            form.Show();
            form.ListBox1->ClearItems();
            form.Close();
            // Closing does not refill the emptied control; the designed ports come back only on
            // the next load.
            QCOMPARE(form.ListBox1->Count(), 0);
        }
        const std::string file = ReadFile(reg::RegistryFile::Path());
        // ListBox1's section must be gone while ListBox2's is still written, which confirms that
        // the save happened.
        QVERIFY(file.find("Harbinet.ListBox1_Items") == std::string::npos);
        QVERIFY(file.find("Harbinet.ListBox2_Items") != std::string::npos);
        TfrmPSOptions form;
        form.Show();
        QCOMPARE(form.ListBox1->Items(), TfrmPSOptions::DefaultMonitorPorts());
    }

    // Each row gives stored main values, stored ListBox1 values, the line put in place of
    // Edit4.Text and CheckBox1's state before the load, then the expected control values. The rows
    // show that Count is read blank-trimmed and an unusable Count leaves the list as designed,
    // while missing items load as empty lines. Checked accepts only true or false in any case and
    // with blanks, and other words leave the box as it was. Paths are trimmed on load, a non-text
    // path leaves its control alone, and lines match in any case.
    void loadRules_data()
    {
        QTest::addColumn<QString>("mainValues");
        QTest::addColumn<QString>("list1Values");
        QTest::addColumn<QString>("edit4Line");
        QTest::addColumn<bool>("initialCheck1");
        QTest::addColumn<QStringList>("list1");
        QTest::addColumn<QString>("edit4");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<bool>("check1");
        QTest::addColumn<bool>("check2");
        const QStringList ports = TfrmPSOptions::DefaultMonitorPorts();
        // This has no CheckBox1_Checked, so in these rows CheckBox1 keeps its initial state.
        const QString rest = "\"Edit4_Text\"=\"a.wav\"\n\"Edit1_Text\"=\"fw\"\n\"CheckBox2_Checked\"=\"True\"\n";
        // Count 3 with only Item0 gives three lines, the two missing items empty.
        QTest::newRow("Count 3 with one item") << rest << "\"Count\"=\"3\"\n\"Item0\"=\"5\"\n"
                                               << "Edit4.Text" << false << QStringList{"5", "", ""} << "a.wav"
                                               << "fw" << false << true;
        QTest::newRow("Count abc") << rest << "\"Count\"=\"abc\"\n\"Item0\"=\"5\"\n"
                                   << "Edit4.Text" << false << ports << "a.wav"
                                   << "fw" << false << true;
        QTest::newRow("Count 0") << rest << "\"Count\"=\"0\"\n\"Item0\"=\"5\"\n"
                                 << "Edit4.Text" << false << ports << "a.wav"
                                 << "fw" << false << true;
        QTest::newRow("Count -2") << rest << "\"Count\"=\"-2\"\n\"Item0\"=\"5\"\n"
                                  << "Edit4.Text" << false << ports << "a.wav"
                                  << "fw" << false << true;
        // 2000000000 fits an int but is far more than there are items, and it still leaves the
        // designed ports.
        QTest::newRow("absurd Count") << rest << "\"Count\"=\"2000000000\"\n\"Item0\"=\"5\"\n"
                                      << "Edit4.Text" << false << ports << "a.wav"
                                      << "fw" << false << true;
        // Blanks around Count are ignored, but items keep theirs: " 5 " stays " 5 ".
        QTest::newRow("Count blank-padded") << rest << "\"Count\"=\" 2 \"\n\"Item0\"=\" 5 \"\n\"Item1\"=\"6\"\n"
                                            << "Edit4.Text" << false << QStringList{" 5 ", "6"} << "a.wav"
                                            << "fw" << false << true;
        QTest::newRow("no list section") << rest << ""
                                         << "Edit4.Text" << false << ports << "a.wav"
                                         << "fw" << false << true;
        QTest::newRow("true") << rest + "\"CheckBox1_Checked\"=\"true\"\n"
                              << ""
                              << "Edit4.Text" << false << ports << "a.wav"
                              << "fw" << true << true;
        QTest::newRow(" TRUE ") << rest + "\"CheckBox1_Checked\"=\" TRUE \"\n"
                                << ""
                                << "Edit4.Text" << false << ports << "a.wav"
                                << "fw" << true << true;
        QTest::newRow("false unchecks") << rest + "\"CheckBox1_Checked\"=\"FALSE\"\n"
                                        << ""
                                        << "Edit4.Text" << true << ports << "a.wav"
                                        << "fw" << false << true;
        QTest::newRow("1 leaves it") << rest + "\"CheckBox1_Checked\"=\"1\"\n"
                                     << ""
                                     << "Edit4.Text" << true << ports << "a.wav"
                                     << "fw" << true << true;
        QTest::newRow("yes leaves it") << rest + "\"CheckBox1_Checked\"=\"yes\"\n"
                                       << ""
                                       << "Edit4.Text" << true << ports << "a.wav"
                                       << "fw" << true << true;
        QTest::newRow("trimmed paths") << QString("\"Edit4_Text\"=\"  /a b.wav  \"\n\"Edit1_Text\"=\"\t/fw \"\n") << ""
                                       << "Edit4.Text" << false << ports << "/a b.wav"
                                       << "/fw" << false << false;
        // Edit1_Text stored as a dword is skipped, so Edit1 keeps "keep", while every later value
        // and the list still load.
        QTest::newRow("number-typed Edit1_Text")
            << QString("\"Edit4_Text\"=\"a.wav\"\n\"Edit1_Text\"=dword:00000005\n"
                       "\"CheckBox1_Checked\"=\"True\"\n\"CheckBox2_Checked\"=\"True\"\n")
            << "\"Count\"=\"1\"\n\"Item0\"=\"7\"\n"
            << "Edit4.Text" << false << QStringList{"7"} << "a.wav"
            << "keep" << true << true;
        // "edit4.text" differs from the control's spelling only in case and still loads a.wav.
        QTest::newRow("line in other case") << rest << ""
                                            << "edit4.text" << false << ports << "a.wav"
                                            << "fw" << false << true;
    }
    void loadRules()
    {
        QFETCH(QString, mainValues);
        QFETCH(QString, list1Values);
        QFETCH(QString, edit4Line);
        QFETCH(bool, initialCheck1);
        // The file is written before the form exists, so the read below sees it.
        WriteRegistry(StoredFile(mainValues.toStdString(), list1Values.toStdString()));
        std::vector<std::string> lines = TfrmPSOptions::DefaultLines();
        lines[2] = edit4Line.toStdString();
        TfrmPSOptions form(lines);
        // Edit1 and CheckBox1 are given known values before the load so a row can show that a
        // value was left untouched.
        form.Edit1->SetText("keep");
        form.CheckBox1->SetChecked(initialCheck1);
        // The form is never shown, so this call is the only read.
        form.FormStorage1->RestoreSettings();
        QTEST(form.ListBox1->Items(), "list1");
        // StoredFile never writes a ListBox2 section, so that list must always keep its designed
        // ports.
        QCOMPARE(form.ListBox2->Items(), TfrmPSOptions::DefaultFakePorts());
        QTEST(form.Edit4->Text(), "edit4");
        QTEST(form.Edit1->Text(), "edit1");
        QTEST(form.CheckBox1->Checked(), "check1");
        QTEST(form.CheckBox2->Checked(), "check2");
    }

    void unusableValuesKeepTheFileAside_data()
    {
        // The bytes of the file's lines.
        QTest::addColumn<QByteArray>("mainValues");
        // damaged says whether the file must be kept aside and one message printed.
        QTest::addColumn<QByteArray>("list1Values");
        QTest::addColumn<bool>("damaged");
        const QByteArray main = "\"Edit1_Text\"=\"/usr/bin/true\"\n\"CheckBox2_Checked\"=\"True\"\n";
        const QByteArray items = "\"Item0\"=\"5555\"\n\"Item1\"=\"6666\"\n";
        QTest::newRow("Count as dword") << main << "\"Count\"=dword:00000002\n" + items << true;
        QTest::newRow("item as hex") << main << QByteArray("\"Count\"=\"2\"\n\"Item0\"=\"5555\"\n\"Item1\"=hex:36,36\n")
                                     << true;
        QTest::newRow("Checked maybe") << main + "\"CheckBox1_Checked\"=\"maybe\"\n"
                                       << "\"Count\"=\"2\"\n" + items << true;
        // 2147483648 is one past the largest 32-bit int, so it cannot be read as a count.
        QTest::newRow("Count 2^31") << main << "\"Count\"=\"2147483648\"\n" + items << true;
        QTest::newRow("Count -5") << main << "\"Count\"=\"-5\"\n" + items << true;
        QTest::newRow("Count abc") << main << "\"Count\"=\"abc\"\n" + items << true;
        QTest::newRow("path as dword") << QByteArray("\"Edit1_Text\"=dword:00000001\n") << "\"Count\"=\"2\"\n" + items
                                       << true;
        // Text that is not UTF-8 (a Latin-1 file name) would come back from
        // the control with replacement characters and name another file.
        QTest::newRow("path not UTF-8") << QByteArray("\"Edit1_Text\"=\"/opt/fw/\xe9tat\"\n")
                                        << "\"Count\"=\"2\"\n" + items << true;
        QTest::newRow("item not UTF-8") << main << QByteArray("\"Count\"=\"2\"\n\"Item0\"=\"55\xff\"\n") << true;
        // What the program writes, or could have: no alarm.
        QTest::newRow("valid") << main << "\"Count\"=\"2\"\n" + items << false;
        // Count 0 and a Count above the number of items are values a save could write, so they
        // raise no alarm.
        QTest::newRow("Count 0") << main << QByteArray("\"Count\"=\"0\"\n") << false;
        QTest::newRow("missing item") << main << "\"Count\"=\"3\"\n" + items << false;
        QTest::newRow("no list section") << main << QByteArray() << false;
        QTest::newRow("path in UTF-8") << QByteArray("\"Edit1_Text\"=\"/opt/fw/\xc3\xa9tat\"\n")
                                       << "\"Count\"=\"2\"\n" + items << false;
        // The restore stops at once and nothing is ever saved over it.
        QTest::newRow("placement as dword")
            << "\"Flags\"=dword:00000000\n" + main << "\"Count\"=\"2\"\n" + items << false;
    }

    // A stored value the options cannot use leaves its control as it was; the
    // file is kept aside whole, with one message, before a save replaces it,
    // and only once however often it is read and saved.
    void unusableValuesKeepTheFileAside()
    {
        // Each row restores and saves twice on one form, then checks the directory and the
        // captured standard error.
        QFETCH(QByteArray, mainValues);
        QFETCH(QByteArray, list1Values);
        QFETCH(bool, damaged);
        const std::string original = StoredFile(mainValues.toStdString(), list1Values.toStdString());
        WriteRegistry(original);
        // Captures standard error, where the message naming the kept copy is expected.
        OutputCapture capture(stderr);
        // Swallows errors passed to the application's handler so a failed restore does not stop
        // the test.
        ApplicationCore::SetExceptionHandler([](QObject *, const std::exception &) {});
        TfrmPSOptions form;
        // Two passes check that a second read and save neither keep the file aside again nor print
        // another message.
        for (int pass = 0; pass < 2; ++pass) {
            try {
                form.FormStorage1->RestoreSettings();
            } catch (const std::exception &) {
                // A placement value of the wrong type ends the restore; the caller reports it.
            }
            form.FormStorage1->SaveSettings();
        }
        // The kept copies sit beside the registry file, named "registry.reg.bad-" plus a suffix.
        const QString dir = QFileInfo(QString::fromStdString(reg::RegistryFile::Path())).absolutePath();
        const QStringList kept = QDir(dir).entryList({"registry.reg.bad-*"}, QDir::Files);
        const std::string message = capture.Text();
        // Nothing read was turned into something else on the way back.
        QVERIFY(ReadFile(reg::RegistryFile::Path()).find("\xef\xbf\xbd") == std::string::npos);
        if (!damaged) {
            QVERIFY2(kept.isEmpty(), message.c_str());
            QVERIFY2(message.empty(), message.c_str());
            return;
        }
        // Damaged rows need exactly one kept copy, byte for byte the original file, named in one
        // single-line message.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(ReadFile((dir + "/" + kept.first()).toStdString()), original);
        QVERIFY2(message.find(kept.first().toStdString()) != std::string::npos, message.c_str());
        QCOMPARE(std::count(message.begin(), message.end(), '\n'), 1);
    }

    // Lines are matched against the window in any case and written with the
    // component's and property's own spelling; unknown ones are dropped.
    void storedLinesNameTheirValues()
    {
        // Six lines, of which StoredProps keeps three. They include the lowercase Edit4 line and
        // the blank-padded Edit1 line, which the file check shows written with the controls' own
        // spelling.
        TfrmPSOptions form({"edit4.text", " Edit1 . TEXT ", "Missing.Text", "Edit2.", ".Text", "CheckBox1.Nope"});
        QCOMPARE(form.FormStorage1->StoredProps().size(), size_t{3});
        form.Show();
        form.Edit4->SetText("w");
        form.Edit1->SetText("f");
        form.Close();
        const std::string file = ReadFile(reg::RegistryFile::Path());
        // The two values sit next to each other and are followed by a blank line, so they are the
        // last values of the section.
        QVERIFY(file.find("\"Edit4_Text\"=\"w\"\n\"Edit1_Text\"=\"f\"\n\n") != std::string::npos);
        QVERIFY(file.find("Nope") == std::string::npos);
        // Lines given after the window was built are resolved at once.
        form.FormStorage1->SetStoredProps(std::vector<std::string>{"Edit4.Text", "Edit1.Text", "Edit9.Text"});
        QCOMPARE(form.FormStorage1->StoredProps().size(), size_t{2});
        QCOMPARE(form.FormStorage1->StoredProps()[1].Object.data(), form.Edit1);
        // A control that goes away takes its line with it.
        delete form.Edit1;
        form.Edit1 = nullptr;
        QCOMPARE(form.FormStorage1->StoredProps().size(), size_t{1});
        QCOMPARE(form.FormStorage1->StoredProps()[0].Object.data(), form.Edit4);
    }

    // Nothing is written before the first read, so a run that never read the
    // settings cannot overwrite them with its defaults.
    void noSaveBeforeFirstRestore()
    {
        {
            // The form is never shown, so it never read its settings, and neither this save nor
            // its destruction may create the file.
            TfrmPSOptions form;
            form.FormStorage1->SaveSettings();
            QVERIFY(!QFile::exists(QString::fromStdString(reg::RegistryFile::Path())));
        }
        QVERIFY(!QFile::exists(QString::fromStdString(reg::RegistryFile::Path())));
    }

    void placement_data()
    {
        // A NormPos row's expected frame uses -1 for a left edge that must stay as it was and zero
        // width for a size that must stay as it was. The rows show that a fixed border takes only
        // left and top, and a sizeable one takes the whole rectangle when right is past left. They
        // also show that the screen-suffixed value wins over the plain one, that a suffix for
        // another screen is ignored, and that blanks separate values like commas.
        QTest::addColumn<bool>("sizeable");
        QTest::addColumn<QString>("values");
        QTest::addColumn<QRect>("expected"); // outer frame; null = unchanged
        const std::string s = Suffix();
        QTest::newRow("fixed border ignores right and bottom") << false << "\"NormPos\"=\"100,100,100,300\"\n"
                                                               << QRect(100, 100, 0, 0);
        QTest::newRow("sizeable, right not past left") << true << "\"NormPos\"=\"100,100,100,300\"\n" << QRect();
        // Right 400 minus left 100 gives width 300, and bottom 360 minus top 110 gives height 250.
        QTest::newRow("sizeable applies the rectangle") << true << "\"NormPos\"=\"100,110,400,360\"\n"
                                                        << QRect(100, 110, 300, 250);
        QTest::newRow("abc") << false << "\"NormPos\"=\"abc\"\n" << QRect();
        QTest::newRow("screen suffix preferred")
            << false << QString::fromStdString("\"NormPos\"=\"10,20,30,40\"\n\"NormPos" + s + "\"=\"70,80,90,99\"\n")
            << QRect(70, 80, 0, 0);
        QTest::newRow("other screen falls back to the plain value")
            << false << "\"NormPos(1x1)\"=\"70,80,90,99\"\n\"NormPos\"=\"10,20,30,40\"\n"
            << QRect(10, 20, 0, 0);
        QTest::newRow("blank-separated words") << true << "\"NormPos\"=\"10 20   310 420\"\n"
                                               << QRect(10, 20, 300, 400);
        // "x" is not a number, so the left edge stays, while 75 is still taken as the top.
        QTest::newRow("malformed word keeps that edge") << false << "\"NormPos\"=\"x,75\"\n" << QRect(-1, 75, 0, 0);
    }
    void placement()
    {
        QFETCH(bool, sizeable);
        QFETCH(QString, values);
        QFETCH(QRect, expected);
        WriteRegistry(StoredFile(values.toStdString()));
        TfrmPSOptions form(TfrmPSOptions::DefaultLines(), sizeable ? TBorderStyle::bsSizeable : TBorderStyle::bsSingle);
        form.Show();
        QTRY_VERIFY(form.isVisible());
        // The frame after Show, which already ran one restore, is the baseline for the "unchanged"
        // parts of the expected frame.
        const QRect before = form.frameGeometry();
        form.FormStorage1->RestoreSettings();
        QRect want = expected.isNull() ? before : expected;
        // A -1 left in a row stands for the left edge before this restore.
        if (want.left() == -1)
            want.moveLeft(before.left());
        // A zero width in a row stands for the size before this restore.
        if (want.width() == 0)
            want.setSize(before.size());
        QTRY_COMPARE(form.frameGeometry(), want);
        // A position restored into a hidden window does not show it.
        form.Hide();
        // A hidden window stays hidden when its placement is restored again.
        form.FormStorage1->RestoreSettings();
        QVERIFY(!form.isVisible());
    }

    void showCommand_data()
    {
        // ShowCmd strings map to window states: 3, including "0x3", maximizes and 7 minimizes. 0,
        // 4 or no value at all leave the window normal.
        QTest::addColumn<QString>("showCmd");
        QTest::addColumn<int>("state");
        QTest::newRow("4") << "4" << int(TWindowState::wsNormal);
        QTest::newRow("0") << "0" << int(TWindowState::wsNormal);
        QTest::newRow("missing") << "" << int(TWindowState::wsNormal);
        QTest::newRow("3") << "3" << int(TWindowState::wsMaximized);
        QTest::newRow("0x3") << "0x3" << int(TWindowState::wsMaximized);
        QTest::newRow("7") << "7" << int(TWindowState::wsMinimized);
    }
    void showCommand()
    {
        QFETCH(QString, showCmd);
        QFETCH(int, state);
        // An empty row writes a section with no values, so no ShowCmd is stored.
        WriteRegistry(StoredFile(showCmd.isEmpty() ? "" : "\"ShowCmd\"=\"" + showCmd.toStdString() + "\"\n"));
        TfrmPSOptions form;
        form.Show();
        QCOMPARE(int(form.WindowState()), state);
    }

    // A placement value of the wrong type ends the restore before the stored
    // properties are read, and the error reaches the error display.
    void restoreErrorIsReported()
    {
        // Flags as a dword comes before Edit4_Text, so the restore fails before reaching the
        // stored properties.
        WriteRegistry(StoredFile("\"Flags\"=dword:00000000\n\"Edit4_Text\"=\"a.wav\"\n"));
        QStringList reported;
        ApplicationCore::SetExceptionHandler(
            [&](QObject *, const std::exception &e) { reported << QString::fromUtf8(e.what()); });
        TfrmPSOptions form;
        form.Show();
        QCOMPARE(reported, QStringList{"Invalid data type for 'Flags'"});
        // Edit4 stays empty because the restore ended before it.
        QCOMPARE(form.Edit4->Text(), QString());
    }

    // Closing saves; destroying saves again only when the settings were read
    // since, and then with "Visible" = "1".
    void saveOnCloseAndAtDestruction()
    {
        QRect frame;
        {
            TfrmPSOptions form;
            form.Show();
            frame = form.frameGeometry();
            form.Close();
            // The text changed after Close must not reach the file, because destruction does not
            // save when there was no read since the last save.
            form.Edit4->SetText("changed after close");
        }
        const std::string closed =
            ExpectedFile(frame, false, TfrmPSOptions::DefaultMonitorPorts(), TfrmPSOptions::DefaultFakePorts());
        COMPARE_TEXT(ReadFile(reg::RegistryFile::Path()), closed);
        {
            TfrmPSOptions form;
            form.Show();
            frame = form.frameGeometry();
            form.Close();
            // A read after the close makes destruction save once more, with Edit4's new text and
            // Visible as "1".
            form.FormStorage1->RestoreSettings(); // the main window was activated again
            form.Edit4->SetText("at exit");
        }
        COMPARE_TEXT(ReadFile(reg::RegistryFile::Path()),
                     ExpectedFile(frame, true, TfrmPSOptions::DefaultMonitorPorts(), TfrmPSOptions::DefaultFakePorts(),
                                  "at exit"));
    }

    // The component can go before its window; the window's own handlers are back then.
    void removingTheComponentRestoresHandlers()
    {
        TfrmPSOptions form;
        int shown = 0;
        // With the component deleted, the window's show, close-query and destroy handlers must be
        // empty again.
        delete form.FormStorage1;
        form.FormStorage1 = nullptr;
        QVERIFY(!form.OnShow && !form.OnCloseQuery && !form.OnDestroy);
        form.OnShow = [&](QObject *) { ++shown; };
        // A new component attached over the window's own OnShow must still call it once while
        // restoring on Show.
        auto *storage = new TFormStorage(&form);
        storage->SetUseRegistry(true);
        storage->Loaded();
        form.Show();
        QCOMPARE(shown, 1);
        QVERIFY(storage->Restored());
        // After this component goes, showing again calls only the window's own handler, so shown
        // reaches 2.
        delete storage;
        form.Hide();
        form.Show();
        QCOMPARE(shown, 2);
    }

    // Empty stored lines, so only placement and size limits are involved.
    void preventResize()
    {
        TfrmPSOptions form({}, TBorderStyle::bsSizeable);
        form.SetBorderIcons(biSystemMenu | biMinimize | biMaximize);
        form.Show();
        // Preventing resize removes the maximize icon and pins both minimum and maximum size to
        // the current size. Turning it off gives the icon back and lifts the maximum.
        form.FormStorage1->SetPreventResize(true);
        QVERIFY(!(form.BorderIcons() & biMaximize));
        QCOMPARE(form.minimumSize(), form.size());
        QCOMPARE(form.maximumSize(), form.size());
        form.FormStorage1->SetPreventResize(false);
        QVERIFY(form.BorderIcons() & biMaximize);
        QVERIFY(form.maximumSize().width() > form.width());

        form.FormStorage1->MinMaxInfo()->SetMinTrackWidth(300);
        form.FormStorage1->MinMaxInfo()->SetMaxTrackHeight(500);
        // The track limits cover the whole frame, so the frame's extra width is subtracted. If
        // Width() is 480 and width() is 464, the minimum width is 300 - 16 = 284.
        QCOMPARE(form.minimumWidth(), 300 - (form.Width() - form.width()));
        QCOMPARE(form.maximumHeight(), 500 - (form.Height() - form.height()));
        TWinMinMaxInfo none;
        // Assigning an empty TWinMinMaxInfo lifts the 500 height cap.
        form.FormStorage1->SetMinMaxInfo(none);
        QVERIFY(form.maximumHeight() > 500);
    }
};

// QTEST_MAIN creates the application before any test runs, which the primary-screen query in
// Suffix needs.
QTEST_MAIN(tst_FormStorage)
#include "tst_formstorage.moc"
