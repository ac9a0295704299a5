/*
 * Builds the options form in code: four groups of controls for monitored ports, fake ports, the
 * firewall program and the alert sound, plus two file dialogs and a form-storage component. The
 * storage keeps the port lists, both paths and both check boxes in the Harbinet section of the
 * registry. The constructor's order matters: CreateStorage runs last because Loaded resolves its
 * property names against controls that must already exist, and the destructor fires the save while
 * they still do. Port edits take digits only, and a port joins a list only if neither list already
 * holds it.
 */
#include "app/Unit2.h"

#include <string>
#include <vector>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include "app/ExecutableFilter.h"
#include "app/PlaceControl.h"
#include "ui/TBevel.h"
#include "ui/TButton.h"
#include "ui/TCheckBox.h"
#include "ui/TEdit.h"
#include "settings/TFormStorage.h"
#include "ui/TGroupBox.h"
#include "ui/TLabel.h"
#include "ui/TListBox.h"
#include "ui/TOpenDialog.h"

using namespace Qt::StringLiterals;

// The global form pointer; null until the form is created elsewhere.
TfrmPSOptions *frmPSOptions = nullptr;

namespace {

// Character code 8, the backspace the port edits must still let through.
constexpr char32_t kBackspace = 8;
// At most five characters can be typed into a port edit.
constexpr int kPortDigits = 5;
const QString kApplications = QStringLiteral("Applications");
// Starting folder of the WAV dialog, used only when it exists.
const QString kSoundTheme = QStringLiteral("/usr/share/sounds");

// Only digits and backspace reach a port edit.
void PortKeyFilter(char32_t &key)
{
    // Every other key, letters and control keys alike, is set to 0 and so kept out.
    if ((key < U'0' || key > U'9') && key != kBackspace)
        key = 0;
}

bool AllDigits(const QString &text)
{
    // An empty string returns true, so AddPort checks for emptiness on its own.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

TListBox *PortList(QWidget *group, const char *name, const QStringList &defaults)
{
    // Both port lists share this geometry: five columns of 13-pixel items, 56 pixels per tab stop.
    auto *list = PlaceControl<TListBox>(group, name, 8, 16, 217, 65);
    list->SetColumns(5);
    list->SetItemHeight(13);
    list->SetTabWidth(56);
    // Unsorted, so new ports are appended in the order they were added.
    list->SetSorted(false);
    list->SetItems(defaults);
    return list;
}

TGroupBox *Group(QWidget *parent, const char *name, const QString &caption, int left, int top, int width, int height)
{
    auto *group = PlaceCaptioned<TGroupBox>(parent, name, caption, left, top, width, height);
    group->setAutoFillBackground(true); // opaque, as the rule beneath the groups expects
    return group;
}

TCheckBox *CheckBox(QWidget *parent, const char *name, const QString &caption, int left, int top)
{
    auto *box = PlaceCaptioned<TCheckBox>(parent, name, caption, left, top);
    // Sized to fit its caption rather than given a fixed width.
    box->adjustSize();
    return box;
}

} // namespace

TfrmPSOptions::TfrmPSOptions(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("frmPSOptions"));
    SetCaption(QStringLiteral("Nightrell Options"));
    SetBorderStyle(TBorderStyle::bsSingle);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetFontSpec(QStringLiteral("MS Sans Serif"), -11);
    SetClientSize(464, 260);
    // Controls first, then the dialogs, then the storage that refers to both.
    CreateControls();
    CreateDialogs();
    CreateStorage();
}

// The stored-properties component saves on OnDestroy: fire it while every
// control is still whole.
TfrmPSOptions::~TfrmPSOptions()
{
    BeforeDestruction();
}

void TfrmPSOptions::CreateControls()
{
    // The rule lies on the window beneath the first group, which covers it.
    Bevel1 = PlaceControl<TBevel>(this, "Bevel1", 8, 8, 217, 2);
    CreateMonitorGroup();
    CreateFakeGroup();
    CreateFirewallGroup();
    CreateSoundGroup();
}

void TfrmPSOptions::CreateMonitorGroup()
{
    GroupBox1 = Group(this, "GroupBox1", QStringLiteral("Ports to monitor"), 0, 8, 233, 121);
    // Default monitored ports; the list's Items are a stored property, so FormStorage1 can replace
    // them.
    ListBox1 = PortList(GroupBox1, "ListBox1", {u"60"_s, u"120"_s, u"201"_s, u"407"_s, u"850"_s, u"1024"_s, u"1026"_s});
    Edit2 = PlaceControl<TEdit>(GroupBox1, "Edit2", 8, 92, 49, 21);
    Edit2->SetMaxLength(kPortDigits);
    // Both port edits filter keys through the same PortKeyFilter, each by its own handler.
    Edit2->OnKeyPress = [this](QObject *sender, char32_t &key) { Edit2KeyPress(sender, key); };
    Button2 = PlaceCaptioned<TButton>(GroupBox1, "Button2", QStringLiteral("Add"), 64, 92, 49, 21);
    Button2->OnClick = [this](QObject *sender) { Button2Click(sender); };
    Button3 = PlaceCaptioned<TButton>(GroupBox1, "Button3", QStringLiteral("Delete"), 120, 92, 49, 21);
    Button3->OnClick = [this](QObject *sender) { Button3Click(sender); };
}

void TfrmPSOptions::CreateFakeGroup()
{
    GroupBox2 = Group(this, "GroupBox2", QStringLiteral("Fake Ports to open on command"), 0, 136, 233, 121);
    // The fake defaults share no port with the monitored defaults, as AddPort keeps it later.
    ListBox2 = PortList(GroupBox2, "ListBox2", {u"1025"_s, u"1027"_s, u"1028"_s, u"1029"_s, u"1030"_s, u"1045"_s});
    Edit3 = PlaceControl<TEdit>(GroupBox2, "Edit3", 8, 92, 49, 21);
    Edit3->SetMaxLength(kPortDigits);
    Edit3->OnKeyPress = [this](QObject *sender, char32_t &key) { Edit3KeyPress(sender, key); };
    Button5 = PlaceCaptioned<TButton>(GroupBox2, "Button5", QStringLiteral("Add"), 64, 92, 49, 21);
    Button5->OnClick = [this](QObject *sender) { Button5Click(sender); };
    Button6 = PlaceCaptioned<TButton>(GroupBox2, "Button6", QStringLiteral("Delete"), 120, 92, 49, 21);
    Button6->OnClick = [this](QObject *sender) { Button6Click(sender); };
}

void TfrmPSOptions::CreateFirewallGroup()
{
    GroupBox3 = Group(this, "GroupBox3", QStringLiteral("Firewall"), 240, 8, 217, 97);
    CheckBox2 = CheckBox(GroupBox3, "CheckBox2", QStringLiteral("AutoLaunch on portscan"), 8, 16);
    Label1 = PlaceCaptioned<TLabel>(GroupBox3, "Label1", QStringLiteral("Path to Firewall:"), 8, 48);
    Edit1 = PlaceControl<TEdit>(GroupBox3, "Edit1", 8, 64, 177, 21);
    Button1 = PlaceCaptioned<TButton>(GroupBox3, "Button1", QStringLiteral("..."), 189, 64, 20, 20);
    Button1->OnClick = [this](QObject *sender) { Button1Click(sender); };
}

void TfrmPSOptions::CreateSoundGroup()
{
    GroupBox4 = Group(this, "GroupBox4", QStringLiteral("Alert Sound"), 240, 120, 217, 97);
    CheckBox1 = CheckBox(GroupBox4, "CheckBox1", QStringLiteral("Play WAV on Portscan"), 8, 16);
    Label2 = PlaceCaptioned<TLabel>(GroupBox4, "Label2", QStringLiteral("Path to WAV file:"), 8, 56);
    Edit4 = PlaceControl<TEdit>(GroupBox4, "Edit4", 8, 68, 177, 21);
    Button8 = PlaceCaptioned<TButton>(GroupBox4, "Button8", QStringLiteral("..."), 189, 69, 20, 20);
    Button8->OnClick = [this](QObject *sender) { Button8Click(sender); };
}

void TfrmPSOptions::CreateDialogs()
{
    // Both dialogs accept only an existing file in an existing folder.
    constexpr TOpenOptions options = ofHideReadOnly | ofPathMustExist | ofFileMustExist;

    // Programs here have no extension: the "Applications" filter shows the
    // executable files (see Button1Click), and no extension is appended.
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    // Filter text is name|pattern pairs; "Applications" matches everything until TExecutableFilter
    // narrows it at run time.
    OpenDialog1->SetFilter(kApplications + QStringLiteral("|*|All files|*"));
    // Index 0 selects the first filter pair.
    OpenDialog1->SetFilterIndex(0);
    OpenDialog1->SetInitialDir(QStringLiteral("/"));
    OpenDialog1->SetOptions(options);
    OpenDialog1->OnSelectionChange = [this](QObject *sender) { OpenDialog1SelectionChange(sender); };

    OpenDialog2 = new TOpenDialog(this);
    OpenDialog2->setObjectName(QStringLiteral("OpenDialog2"));
    OpenDialog2->SetFilter(QStringLiteral("WAVE Files (*.wav)|*.wav")); // matched without regard to case
    OpenDialog2->SetFilterIndex(0);
    // The sound folder is checked once, when the dialog is created.
    OpenDialog2->SetInitialDir(SoundDirectory());
    OpenDialog2->SetOptions(options);
    OpenDialog2->OnSelectionChange = [this](QObject *sender) { OpenDialog2SelectionChange(sender); };
}

void TfrmPSOptions::CreateStorage()
{
    FormStorage1 = new TFormStorage(this);
    FormStorage1->setObjectName(QStringLiteral("FormStorage1"));
    FormStorage1->SetIniSection("Harbinet");
    FormStorage1->SetUseRegistry(true);
    // Each entry is "Control.Property" and must match an object name given in CreateControls.
    FormStorage1->SetStoredProps(std::vector<std::string>{"ListBox1.Items", "ListBox2.Items", "Edit4.Text",
                                                          "Edit1.Text", "CheckBox1.Checked", "CheckBox2.Checked"});
    // Every control exists now: resolve the lines and hook show, close and destroy.
    FormStorage1->Loaded();
}

QString TfrmPSOptions::SoundDirectory()
{
    // Falls back to the root folder when the sound theme folder is missing.
    return QFileInfo(kSoundTheme).isDir() ? kSoundTheme : QStringLiteral("/");
}

void TfrmPSOptions::Edit2KeyPress(QObject *, char32_t &Key)
{
    PortKeyFilter(Key);
}

void TfrmPSOptions::Edit3KeyPress(QObject *, char32_t &Key)
{
    PortKeyFilter(Key);
}

void TfrmPSOptions::AddPort(TEdit *edit, TListBox *target, TListBox *other)
{
    const QString port = edit->Text();
    // Pasted text bypasses the key filter; only a number is a port.
    if (port.isEmpty() || !AllDigits(port))
        return;
    // A port already in either list is ignored: a port is either monitored or fake, never both.
    if (target->IndexOf(port) >= 0 || other->IndexOf(port) >= 0)
        return;
    target->AddItem(port);
}

void TfrmPSOptions::Button2Click(QObject *)
{
    AddPort(Edit2, ListBox1, ListBox2);
}

void TfrmPSOptions::Button5Click(QObject *)
{
    AddPort(Edit3, ListBox2, ListBox1);
}

void TfrmPSOptions::Button3Click(QObject *)
{
    // ItemIndex is -1 with nothing selected, and then nothing is deleted.
    if (ListBox1->ItemIndex() >= 0)
        ListBox1->DeleteItem(ListBox1->ItemIndex());
}

void TfrmPSOptions::Button6Click(QObject *)
{
    if (ListBox2->ItemIndex() >= 0)
        ListBox2->DeleteItem(ListBox2->ItemIndex());
}

void TfrmPSOptions::Button1Click(QObject *)
{
    // The dialog exists only while it runs: narrow it to programs as soon as
    // its loop starts.
    QTimer::singleShot(0, OpenDialog1, [this] {
        if (QFileDialog *dialog = OpenDialog1->Dialog())
            TExecutableFilter::Install(dialog, kApplications);
    });
    // The edit follows the selection while the dialog is open; a name typed
    // into the dialog only shows in its result.
    if (OpenDialog1->Execute(this))
        Edit1->SetText(OpenDialog1->FileName());
}

void TfrmPSOptions::Button8Click(QObject *)
{
    // The WAV dialog sets no filter at run time: its pattern already picks the files.
    if (OpenDialog2->Execute(this))
        Edit4->SetText(OpenDialog2->FileName());
}

void TfrmPSOptions::OpenDialog1SelectionChange(QObject *)
{
    // Keeps Edit1 in step with each selection while the dialog is open.
    Edit1->SetText(OpenDialog1->FileName());
}

void TfrmPSOptions::OpenDialog2SelectionChange(QObject *)
{
    // Keeps Edit4 in step with each selection in the WAV dialog.
    Edit4->SetText(OpenDialog2->FileName());
}
