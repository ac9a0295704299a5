/*
 * Sends each log line to the console's memo and then either to standard output or, when an event
 * hub exists, to the hub as a TFleetEvent. The free functions forward to frmPSConsole while that
 * pointer is set and otherwise skip the memo, so logging works before the forms exist and after
 * they go. Scan and sensor lines pass a lambda that builds their event; WriteToStandardOutput
 * calls it only when there is a hub. The form itself holds the memo, two port lists with centred
 * captions, and Close and Clear buttons.
 */
#include "app/Unit4.h"

#include <cstdio>

#include "app/FitCaption.h"
#include "events/TEventHub.h"
#include "sensor/TScanEvent.h"
#include "app/PlaceControl.h"
#include "ui/TButton.h"
#include "ui/TLabel.h"
#include "ui/TListBox.h"
#include "ui/TMemo.h"

TfrmPSConsole *frmPSConsole = nullptr;

namespace {

// The copy on standard output lets the detector run headless with its log in
// the journal. Separator lines carry nothing for a reader there. With an event
// hub the line is also an event for machines (JSON, the syslog collector,
// the metrics).
// makeEvent is called only when there is a hub: without one a scan costs no event.
template <class F> void WriteToStandardOutput(const QString &text, logout::Priority priority, const F &makeEvent)
{
    // The check comes before the hub lookup, so a lone carriage return reaches neither standard
    // output nor the hub.
    if (text == QLatin1String("\r"))
        return;
    TEventHub *hub = TEventHub::Instance();
    // With no hub the line goes straight to standard output and makeEvent is never called.
    if (!hub) {
        logout::WriteLine(stdout, priority, text.toStdString());
        return;
    }
    TFleetEvent event = makeEvent();
    // A Notice logged at Error priority becomes an Error event, so its action matches the line's
    // severity; any other action is kept as built.
    if (event.Action == TFleetEvent::TAction::Notice && priority == logout::Priority::Error)
        event.Action = TFleetEvent::TAction::Error;
    hub->Publish(std::move(event), text, priority);
}

void WriteToStandardOutput(const QString &text, logout::Priority priority)
{
    WriteToStandardOutput(text, priority, [] { return TFleetEvent{}; });
}

TFleetEvent ScanEvent(const QString &text, const TScanSource &source, TFleetEvent::TAction action)
{
    TFleetEvent event;
    event.Action = action;
    event.SourceIp = source.Address;
    event.SourceDomain = source.Host;
    event.DestinationIp = source.LocalAddress;
    // Out-of-range ports are left out rather than cast: 70000 would wrap to 4464 as a quint16.
    // Port and PortCount then keep their defaults.
    if (source.Port > 0 && source.Port < 65536) {
        event.Ports = {static_cast<quint16>(source.Port)};
        event.PortCount = 1;
    }
    event.Kind = QStringLiteral("connect");
    // Only Scan actions take a scan id from the hub; Notice and other actions keep the default
    // ScanId.
    if (TEventHub *hub = TEventHub::Instance(); hub && action == TFleetEvent::TAction::Scan)
        event.ScanId = hub->NextScanId();
    event.Message = text;
    return event;
}

TFleetEvent SensorEvent(const QString &text, const TScanEvent &scan)
{
    const TEventHub *hub = TEventHub::Instance();
    // With no hub the event's run is an empty string.
    return TFleetEvent::FromScanEvent(scan, text, hub ? hub->Run : QString());
}

TListBox *PortList(QWidget *parent, const char *name, int top)
{
    // Lists sit right of the 251-wide memo at x 256, 89 wide and 120 tall: the first at top 0 with
    // its caption at 120, the second at 136 with its caption at 256, above the buttons at 264.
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
    // AutoSize is off so the label keeps the list's 89-pixel width for centring; only its height
    // follows the caption.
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
    // No close box: "Close" hides the console. A window manager that draws
    // one anyway (the hint is the window manager's to honour) closes it the
    // same way: hidden, its memo and lists kept, back through "Console".
    SetBorderIcons(0);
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

void TfrmPSConsole::AddConsoleLine(const QString &text, logout::Priority priority)
{
    // The memo gets every line, a lone carriage return included; only the copy outside the window
    // filters it.
    Memo1->AddLine(text);
    WriteToStandardOutput(text, priority);
}

void TfrmPSConsole::AddScanConsoleLine(const QString &text, const TScanSource &source, TFleetEvent::TAction action)
{
    Memo1->AddLine(text);
    // The window shows text alone, while standard output or the hub get the scanner and port
    // suffix at Warning. The lambda captures by reference and runs, if at all, before this call
    // returns.
    WriteToStandardOutput(text + source.LogSuffix(), logout::Priority::Warning,
                          [&] { return ScanEvent(text, source, action); });
}

void TfrmPSConsole::AddSensorConsoleLine(const QString &text, const TScanEvent &event, logout::Priority priority)
{
    Memo1->AddLine(text);
    WriteToStandardOutput(text, priority, [&] { return SensorEvent(text, event); });
}

void TfrmPSConsole::Button1Click(QObject *)
{
    Close();
}

void TfrmPSConsole::Button2Click(QObject *)
{
    // Only the memo is emptied, including its heading; the port lists stay and nothing is written
    // outside the window.
    Memo1->ClearLines();
}

void AddConsoleLine(const QString &text, logout::Priority priority)
{
    // While the console exists the line goes through its member, so it also lands in the memo.
    if (frmPSConsole)
        frmPSConsole->AddConsoleLine(text, priority);
    else
        WriteToStandardOutput(text, priority); // before the console exists or after it is gone
}

void AddConsoleLine(const QString &text)
{
    AddConsoleLine(text, logout::Priority::Info);
}

void AddScanConsoleLine(const QString &text, const TScanSource &source, TFleetEvent::TAction action)
{
    if (frmPSConsole)
        frmPSConsole->AddScanConsoleLine(text, source, action);
    else
        WriteToStandardOutput(text + source.LogSuffix(), logout::Priority::Warning,
                              [&] { return ScanEvent(text, source, action); });
}

void AddSensorConsoleLine(const QString &text, const TScanEvent &event, logout::Priority priority)
{
    if (frmPSConsole)
        frmPSConsole->AddSensorConsoleLine(text, event, priority);
    else
        WriteToStandardOutput(text, priority, [&] { return SensorEvent(text, event); });
}

void PublishSensorEvent(const TScanEvent &event, const QString &message, logout::Priority priority)
{
    // Without a hub this does nothing: no memo line and no standard output.
    if (TEventHub *hub = TEventHub::Instance())
        hub->Publish(SensorEvent(message, event), QString(), priority);
}

void AddConsoleLine(const std::string &text)
{
    // Both narrow-string overloads decode as UTF-8 and log at Info through the one-argument form.
    AddConsoleLine(QString::fromStdString(text));
}

void AddConsoleLine(const char *text)
{
    AddConsoleLine(QString::fromUtf8(text));
}
