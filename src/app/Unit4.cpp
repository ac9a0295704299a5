#include "Unit4.h"

#include <cstdio>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "FitCaption.h"
#include "PlaceControl.h"
#include "TButton.h"
#include "TLabel.h"
#include "TListBox.h"
#include "TMemo.h"

TfrmPSConsole *frmPSConsole = nullptr;

namespace {

// A reader that went away (a closed pipe) must not end the detector: the
// broken-pipe signal is held back during the write and discarded, the write
// just fails.
class SigPipeGuard {
public:
    SigPipeGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigPipeGuard()
    {
        if (!wasPending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigPipeGuard(const SigPipeGuard &) = delete;
    SigPipeGuard &operator=(const SigPipeGuard &) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

// The copy on standard output lets the detector run headless with its log in
// the journal; the separator line (a lone carriage return) becomes an empty
// line there.
void WriteToStandardOutput(const QString &text)
{
    const QByteArray bytes = text == QLatin1String("\r") ? QByteArray() : text.toUtf8();
    const SigPipeGuard guard;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::clearerr(stdout); // a failed write does not silence the lines after it
}

TListBox *PortList(QWidget *parent, const char *name, int top)
{
    auto *list = PlaceControl<TListBox>(parent, name, 256, top, 89, 120);
    list->setFont(ui::MakeFont(QStringLiteral("arial"), -11));
    list->SetItemHeight(14);
    return list;
}

// Centred under its list and as wide as it.
TLabel *ListCaption(QWidget *parent, const char *name, const QString &caption, int top)
{
    auto *label = PlaceControl<TLabel>(parent, name, 256, top);
    label->SetAutoSize(false);
    label->SetAlignment(TAlignment::taCenter);
    label->SetCaption(caption);
    label->resize(89, label->sizeHint().height());
    FitCaption(label);
    return label;
}

} // namespace

TfrmPSConsole::TfrmPSConsole(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("frmPSConsole"));
    SetCaption(QStringLiteral("Console"));
    SetBorderStyle(TBorderStyle::bsDialog);
    SetBorderIcons(0); // no close box: "Close" hides the console
    SetFontSpec(QStringLiteral("arial"), -12);
    SetClientSize(351, 283);
    CreateControls();
}

TfrmPSConsole::~TfrmPSConsole()
{
    BeforeDestruction();
}

void TfrmPSConsole::CreateControls()
{
    Memo1 = PlaceControl<TMemo>(this, "Memo1", 0, 0, 251, 257);
    Memo1->SetReadOnly(true);
    Memo1->SetScrollBars(TScrollStyle::ssVertical);
    Memo1->SetMaxLines(MaxMemoLines);
    Memo1->SetLines({QStringLiteral("Status Console"), QString()});

    ListBox1 = PortList(this, "ListBox1", 0);
    Label1 = ListCaption(this, "Label1", QStringLiteral("Open Monitor ports"), 120);
    ListBox2 = PortList(this, "ListBox2", 136);
    Label2 = ListCaption(this, "Label2", QStringLiteral("Open Fake ports"), 256);

    Button1 = PlaceControl<TButton>(this, "Button1", 0, 264, 201, 17);
    Button1->SetCaption(QStringLiteral("Close"));
    Button1->OnClick = [this](QObject *sender) { Button1Click(sender); };

    Button2 = PlaceControl<TButton>(this, "Button2", 208, 264, 43, 17);
    Button2->SetCaption(QStringLiteral("Clear"));
    Button2->OnClick = [this](QObject *sender) { Button2Click(sender); };
}

void TfrmPSConsole::AddConsoleLine(const QString &text)
{
    Memo1->AddLine(text);
    WriteToStandardOutput(text);
}

void TfrmPSConsole::Button1Click(QObject *)
{
    Close();
}

void TfrmPSConsole::Button2Click(QObject *)
{
    Memo1->ClearLines();
}

void AddConsoleLine(const QString &text)
{
    if (frmPSConsole)
        frmPSConsole->AddConsoleLine(text);
    else
        WriteToStandardOutput(text); // before the console exists or after it is gone
}

void AddConsoleLine(const std::string &text)
{
    AddConsoleLine(QString::fromStdString(text));
}

void AddConsoleLine(const char *text)
{
    AddConsoleLine(QString::fromUtf8(text));
}
