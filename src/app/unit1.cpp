#include "app/unit1.h"

#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "app/FitCaption.h"
#include "app/FramePacer.h"
#include "app/Glyphs.h"
#include "app/PlaceControl.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "controls/SysHotKey.h"
#include "controls/UrlLabel.h"
#include "net/TBasicServerSocket.h"
#include "net/TLineSocket.h"
#include "net/WinsockAPI.h"
#include "platform/ApplicationCore.h"
#include "platform/PrivilegedHelper.h"
#include "platform/ProcessLaunch.h"
#include "platform/Sound.h"
#include "platform/wsock/Winsock.h"
#include "settings/TFormStorage.h"
#include "ui/Shell.h"
#include "ui/TApplication.h"
#include "ui/TBevel.h"
#include "ui/TButton.h"
#include "ui/TCheckBox.h"
#include "ui/TEdit.h"
#include "ui/TLabel.h"
#include "ui/TListBox.h"
#include "ui/TSpeedButton.h"
#include "ui/TStatusBar.h"
#include "ui/TTimer.h"

TfrmPS *frmPS = nullptr;

namespace {

const char *const OutOfBuffers = "Out of buffer space: Try setting less monitoring ports";

QString FromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// The peer's address as accepted, without asking the system: the peer may
// be gone already.
QString PeerAddress(const TSocketBase *socket)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &socket->SockAddr.sin_addr.s_addr, sizeof bytes);
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

// A field too narrow for its text shows the text's start (an IPv6 address's
// network part, a name's host) and holds the whole text as its tool tip.
void ShowFromStart(TEdit *field)
{
    field->setCursorPosition(0);
    field->setToolTip(field->Text());
}

// Marks a listener as being inside its accept handler for as long as the
// handler runs, so closing its set meanwhile does not free it under our feet;
// on the way out, listeners retired meanwhile are freed.
class TAcceptScope {
public:
    TAcceptScope(QList<QObject *> &busy, QObject *listener, std::function<void()> onLeave)
        : busy_(busy), listener_(listener), onLeave_(std::move(onLeave))
    {
        busy_.append(listener_);
    }
    ~TAcceptScope()
    {
        busy_.removeOne(listener_);
        onLeave_();
    }
    TAcceptScope(const TAcceptScope &) = delete;
    TAcceptScope &operator=(const TAcceptScope &) = delete;

private:
    QList<QObject *> &busy_;
    QObject *listener_;
    std::function<void()> onLeave_;
};

// A caption at the window's left edge for the field right of it: it may use
// the room left of the field and no more.
TLabel *FieldCaption(QWidget *parent, const char *name, const QString &caption, int top, int width)
{
    auto *label = PlaceControl<TLabel>(parent, name, 0, top);
    label->SetAutoSize(false);
    label->SetCaption(caption);
    label->resize(width, label->sizeHint().height());
    FitCaption(label);
    return label;
}

// A field of the last scan: shown, not edited.
TEdit *ScanField(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *edit = PlaceControl<TEdit>(parent, name, left, top, width, height);
    edit->SetReadOnly(true);
    return edit;
}

TSpeedButton *SpeedButton(QWidget *parent, const char *name, const QString &hint, int left, int top, int width,
                          int height)
{
    auto *button = PlaceControl<TSpeedButton>(parent, name, left, top, width, height);
    button->SetFlat(true);
    button->SetHint(hint);
    return button;
}

// Every push button of the window has the same size.
TButton *Button(QWidget *parent, const char *name, const QString &caption, int left, int top)
{
    return PlaceCaptioned<TButton>(parent, name, caption, left, top, 57, 25);
}

} // namespace

TfrmPS::TfrmPS(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("frmPS"));
    SetCaption(QStringLiteral("Harbinet"));
    SetBorderStyle(TBorderStyle::bsSingle);
    SetBorderIcons(biSystemMenu);
    SetFormStyle(TFormStyle::fsStayOnTop);
    SetFontSpec(QStringLiteral("MS Sans Serif"), -11);
    SetClientSize(196, 320);
    move(3, 121);
    // Scans may come faster than a screen shows them; painting each costs more than the scan.
    TFramePacer::Install();
    CreateControls();
    CreateComponents();
    AssignHandlers();
    ApplicationCore::Guard(this, [&] { FormCreate(this); });
}

TfrmPS::~TfrmPS()
{
    // Listeners go before the controls their handlers write to.
    BeforeDestruction();
    const QObjectList owned = children();
    for (QObject *child : owned)
        if (qobject_cast<TBasicServerSocket *>(child))
            delete child;
    if (frmPS == this)
        frmPS = nullptr;
}

void TfrmPS::CreateControls()
{
    Label1 = PlaceControl<TLabel>(this, "Label1", 24, 8, 153, 25);
    Label1->SetAutoSize(false);
    Label1->SetCaption(QStringLiteral("No activity"));
    Label1->SetAlignment(TAlignment::taCenter);
    Label1->SetBold(true);
    Label1->SetColor(ui::clRed);
    Label1->SetTransparent(true);

    Label3 = FieldCaption(this, "Label3", QStringLiteral("IP"), 32, 24);
    Edit1 = ScanField(this, "Edit1", 24, 32, 169, 21);
    Label4 = FieldCaption(this, "Label4", QStringLiteral("Host"), 64, 24);
    Edit2 = ScanField(this, "Edit2", 24, 64, 169, 21);
    Label5 = FieldCaption(this, "Label5", QStringLiteral("Port"), 96, 24);
    Edit4 = ScanField(this, "Edit4", 24, 96, 169, 21);

    shk = PlaceControl<TSysHotKey>(this, "shk", 0, 128, 20, 20);
    shk->SetActive(true);

    CheckBox1 = PlaceControl<TCheckBox>(this, "CheckBox1", 24, 128, 113, 17);
    CheckBox1->SetCaption(QStringLiteral("Monitor ports Active"));
    FitCaption(CheckBox1);

    SpeedButton2 = SpeedButton(this, "SpeedButton2", QStringLiteral("Hide"), 142, 125, 25, 25);
    SpeedButton1 = SpeedButton(this, "SpeedButton1", QStringLiteral("Minimize"), 168, 125, 25, 25);
    Label2 = FieldCaption(this, "Label2", QStringLiteral("Time of Scan:"), 164, 72);
    Edit3 = ScanField(this, "Edit3", 72, 160, 89, 21);
    timbut = SpeedButton(this, "timbut", QStringLiteral("More time information"), 168, 160, 25, 25);
    timbut->SetEnabled(false);

    Button4 = Button(this, "Button4", QStringLiteral("Options"), 0, 200);
    Button6 = Button(this, "Button6", QStringLiteral("Console"), 68, 200);
    Button5 = Button(this, "Button5", QStringLiteral("Exit"), 136, 200);

    // Hidden: it only opens the ISP's address. Placed, captioned, then given
    // its designed size rather than its caption's.
    UrlLabel1 = PlaceControl<TUrlLabel>(this, "UrlLabel1", 40, 208);
    UrlLabel1->SetCaption(QStringLiteral("Blah"));
    UrlLabel1->resize(21, 13);
    UrlLabel1->setVisible(false);

    Button1 = Button(this, "Button1", QStringLiteral("FireWall"), 0, 240);
    Button3 = Button(this, "Button3", QStringLiteral("Fake Ports"), 68, 240);
    Button2 = Button(this, "Button2", QStringLiteral("ISP"), 136, 240);
    Button2->SetEnabled(false);

    SpeedButton4 = SpeedButton(this, "SpeedButton4", QString(), 0, 280, 105, 20);
    SpeedButton4->SetCaption(QStringLiteral("Help"));
    SpeedButton3 = SpeedButton(this, "SpeedButton3", QString(), 112, 280, 81, 20);
    SpeedButton3->SetCaption(QStringLiteral("About"));

    stat = PlaceControl<TStatusBar>(this, "stat", 0, 301, 196, 19);
    stat->SetSizeGrip(false);

    // The rules between the window's rows.
    Bevel1 = PlaceControl<TBevel>(this, "Bevel1", 0, 120, 196, 2);
    Bevel2 = PlaceControl<TBevel>(this, "Bevel2", 0, 152, 196, 2);
    Bevel3 = PlaceControl<TBevel>(this, "Bevel3", 0, 192, 196, 2);
    Bevel4 = PlaceControl<TBevel>(this, "Bevel4", 0, 232, 196, 2);
    Bevel5 = PlaceControl<TBevel>(this, "Bevel5", 0, 272, 196, 2);

    LoadGlyphs();

    QWidget *const order[] = {Edit1,   Edit2,   Button1, Button2, Edit3,    Button3,
                              Button4, Button5, Button6, Edit4,   CheckBox1};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TfrmPS::LoadGlyphs()
{
    SpeedButton2->SetGlyph(HideGlyph(), 2);
    SpeedButton1->SetGlyph(MinimizeGlyph(), 2);
    timbut->SetGlyph(ClockGlyph(), 2);
    SpeedButton4->SetGlyph(HelpGlyph(), 2);
    SpeedButton3->SetGlyph(AboutGlyph(), 2);
}

void TfrmPS::CreateComponents()
{
    sock = new TBasicServerSocket(this);
    sock->setObjectName(QStringLiteral("sock"));
    sock->SetAddress("0.0.0.0");
    sock->SetPort("6");
    sock->SetProtocol("tcp");
    sock->MaxConnections = 70;
    sock->IdleLimit = Port6IdleLimit;
    sock->Restriction = hrDeny;
    sock->AllowOnlyIfReverseDNS = false;
    // Its handler names every scanner: a burst's names are asked for together.
    sock->PrefetchNames = true;

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetEnabled(false);
    Timer1->SetInterval(100);
}

void TfrmPS::AssignHandlers()
{
    OnShow = [this](QObject *s) { FormShow(s); };
    OnActivate = [this](QObject *s) { FormActivate(s); };
    Button1->OnClick = [this](QObject *s) { Button1Click(s); };
    Button2->OnClick = [this](QObject *s) { Button2Click(s); };
    Button3->OnClick = [this](QObject *s) { Button3Click(s); };
    Button4->OnClick = [this](QObject *s) { Button4Click(s); };
    Button5->OnClick = [this](QObject *s) { Button5Click(s); };
    Button6->OnClick = [this](QObject *s) { Button6Click(s); };
    timbut->OnClick = [this](QObject *s) { timbutClick(s); };
    SpeedButton1->OnClick = [this](QObject *s) { SpeedButton1Click(s); };
    SpeedButton2->OnClick = [this](QObject *s) { SpeedButton2Click(s); };
    SpeedButton3->OnClick = [this](QObject *s) { SpeedButton3Click(s); };
    SpeedButton4->OnClick = [this](QObject *s) { SpeedButton4Click(s); };
    CheckBox1->OnClick = [this](QObject *s) { CheckBox1Click(s); };
    shk->OnHotKey = [this](QObject *s, int index) { shkHotKey(s, index); };
    Edit1->OnChange = [this](QObject *s) { Edit1Change(s); };
    // The sensor's reverse names and counts arrive after the scan is shown.
    Edit2->OnChange = [this](QObject *) {
        ShowFromStart(Edit2);
        UpdateIspButton();
    };
    Edit4->OnChange = [this](QObject *) { ShowFromStart(Edit4); };
    sock->OnInfo = [this](QObject *s, TSockInfo code, TSocketBase *c) { sockInfo(s, code, c); };
    sock->OnAccept = [this](QObject *s, TSocketBase *c) { sockAccept(s, c); };
    sock->OnRead = [this](QObject *s, TSocketBase *c) { sockRead(s, c); };
    sock->OnReject = [this](QObject *s, TSocketBase *c) { sockReject(s, c); };
    sock->OnAcceptError = [this](QObject *s, int error) { sockAcceptError(s, error); };
    Timer1->OnTimer = [](QObject *s) {
        if (frmPSTime)
            frmPSTime->Timer1Timer(s);
    };
}

// ---- window events -------------------------------------------------------

void TfrmPS::FormCreate(QObject *)
{
    shk->AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    SetWidth(203);
    SetLeft(2);
    if (!sock->GetSocket()->IsState(TSocketState::Listening))
        ListenOnPort6();
}

void TfrmPS::ListenOnPort6()
{
    try {
        sock->Listen<TLineSocket>();
    } catch (ESockError &e) {
        const int error = sock->Socket() ? sock->Socket()->LastError : 0;
        // Port 6 is tried once, at start: the window says it is not watched
        // for the rest of the run.
        SetUnwatched(FromStd(sock->Port()), TUnwatchedPorts::Reason(error));
        e.Message += Port6Problem(error);
        throw;
    }
}

std::string TfrmPS::Port6Problem(int error)
{
    const std::string head = "\n\nTCP port 6 is not watched: ";
    switch (error) {
    case wsock::WSAEADDRINUSE:
        return head +
               "another program is listening on it (\"ss -ltnp 'sport = :6'\" names it). Start Harbinet again once "
               "that program has let it go.";
    case wsock::WSAEACCES:
        return head + "it needs privileges." + LowPortRemedy();
    default:
        return head + "the system would not let the program listen on it.";
    }
}

std::string TfrmPS::LowPortRemedy()
{
    // Ports below 1024 are the system's to give, through the privileged
    // helper: say why it did not, and the one fix.
    const PrivilegedHelper &helper = PrivilegedHelper::Instance();
    std::string why = helper.LastRefusal();
    if (why.empty())
        why = helper.Problem();
    if (why.empty())
        why = "no privileged helper runs";
    return "\n\nListening on ports below 1024 needs a privilege this program does not hold itself: " + why +
           ".\nTo fix it: " + helper.Remedy() + ".";
}

void TfrmPS::FormShow(QObject *)
{
    RestoreOptions();
}

void TfrmPS::FormActivate(QObject *)
{
    RestoreOptions();
}

void TfrmPS::RestoreOptions()
{
    // While the options window is open its controls hold what the user is
    // editing (a scan may show this window at any moment); closing it stores
    // them, so the stored values are read back only while it is closed.
    if (frmPSOptions && !frmPSOptions->isVisible())
        frmPSOptions->FormStorage1->RestoreSettings();
}

// ---- buttons ---------------------------------------------------------------

void TfrmPS::Button1Click(QObject *)
{
    LaunchFirewall();
}

void TfrmPS::Button2Click(QObject *)
{
    ShowHostIsp();
}

void TfrmPS::Button3Click(QObject *)
{
    if (Button3->Caption() == QLatin1String("Fake Ports")) {
        OpenFakePorts(frmPSOptions->ListBox2->Items());
        Button3->SetCaption(QStringLiteral("Close Ports"));
    } else {
        CloseFakePorts();
        Button3->SetCaption(QStringLiteral("Fake Ports"));
    }
}

void TfrmPS::Button4Click(QObject *)
{
    frmPSOptions->Show();
}

void TfrmPS::Button5Click(QObject *)
{
    Close();
}

void TfrmPS::Button6Click(QObject *)
{
    frmPSConsole->Show();
}

void TfrmPS::timbutClick(QObject *)
{
    frmPSTime->Show();
}

void TfrmPS::SpeedButton1Click(QObject *)
{
    SetWindowState(TWindowState::wsMinimized);
}

void TfrmPS::SpeedButton2Click(QObject *)
{
    Hide();
    frmPSConsole->Hide();
    frmPSOptions->Hide();
}

void TfrmPS::SpeedButton3Click(QObject *)
{
    frmPSAbout->ShowModal();
}

void TfrmPS::SpeedButton4Click(QObject *)
{
    Application->HelpContents();
}

void TfrmPS::CheckBox1Click(QObject *)
{
    if (CheckBox1->Checked())
        OpenMonitorPorts(frmPSOptions->ListBox1->Items());
    else
        CloseMonitorPorts();
}

void TfrmPS::shkHotKey(QObject *, int)
{
    Show();
    SetWindowState(TWindowState::wsNormal);
}

void TfrmPS::Edit1Change(QObject *)
{
    Show();
}

// ---- scans -----------------------------------------------------------------

void TfrmPS::ShowScan(const QString &host, const QString &address, const QString &port)
{
    // A field given its own text again would only lay it out again. The
    // address is always set: its change handler brings the window up.
    if (Edit2->Text() != host)
        Edit2->SetText(host);
    Edit1->SetText(address);
    if (Edit4->Text() != port)
        Edit4->SetText(port);
    for (TEdit *field : {Edit2, Edit1, Edit4})
        ShowFromStart(field);
    // Painted at once, unless scans come faster than a screen shows them:
    // then the frame pacer paints at the end of the frame, showing the newest scan.
    Edit2->repaint();
    Edit1->repaint();
    timbut->SetEnabled(true);
    UpdateIspButton();
}

void TfrmPS::StartElapsedDisplay()
{
    // Enabled once and running from then on: enabling it again would restart
    // its count with every scan of a burst, for nothing on the screen.
    if (!Timer1->Enabled())
        Timer1->SetEnabled(true);
}

void TfrmPS::UpdateIspButton()
{
    // Enabled only when it has an address to open: an empty name, "localhost"
    // or a name with one dot gives none.
    Button2->SetEnabled(!IspAddress(Edit2->Text()).isEmpty());
}

void TfrmPS::sockAccept(QObject *Sender, TSocketBase *Socket)
{
    const TAcceptScope scope(inAccept_, Sender, [this] { FreeRetiredListeners(); });
    Label1->SetCaption(QStringLiteral("Port Scan Detected!"));
    // The address first: the look-up below pumps messages, and the peer may
    // be gone by the time it returns.
    const QString address = FromStd(Socket->RemoteAddress());
    const TSocketBase::TLocalName local = Socket->LocalName();
    const QString host = FromStd(Socket->RemoteHost());
    const TScanSource source{address, host, local.Port, QString(), FromStd(local.Address)};
    // The key only: the connection may be gone after the look-up.
    FloodLines.Note(Socket, source);
    ShowScan(host, address, QStringLiteral("Harbinet reserved (low)"));
    AddConsoleLine("\r");
    ReportScan(QStringLiteral("*** Port Scan detected! ***"), source);
    AddConsoleLine("\r");
    if (frmPSOptions->CheckBox2->Checked())
        StartFirewall(true);
    if (frmPSOptions->CheckBox1->Checked())
        win::sndPlaySound(frmPSOptions->Edit4->Text().toStdString(), win::SND_ASYNC);
    for (int i = 0; i < 3; ++i)
        Application->ProcessMessages();
    frmPSTime->ReportScanTime(Edit3, [this] { StartElapsedDisplay(); });
}

void TfrmPS::dummySockAccept(QObject *Sender, TSocketBase *Socket)
{
    const TAcceptScope scope(inAccept_, Sender, [this] { FreeRetiredListeners(); });
    Label1->SetCaption(QStringLiteral("Port Scan Detected!"));
    const QString address = FromStd(Socket->RemoteAddress());
    const TSocketBase::TLocalName local = Socket->LocalName();
    const QString port = QString::number(local.Port);
    const QString host = FromStd(Socket->RemoteHost());
    ShowScan(host, address, port);
    ReportScan(QStringLiteral("*User has hit port ") + Edit4->Text() + QLatin1Char('*'),
               {address, host, local.Port, QString(), FromStd(local.Address)});
    Application->ProcessMessages();
    frmPSTime->ReportScanTime(Edit3, [this] { StartElapsedDisplay(); });
}

void TfrmPS::ShowSensorScan(const QString &address, const QString &portText)
{
    // What a connection on port 6 does, without waiting for a name: the
    // sensor's events must not nest the event loop.
    Label1->SetCaption(QStringLiteral("Port Scan Detected!"));
    ShowScan(QString(), address, portText);
    if (OnScanReported)
        OnScanReported(this, {address, QString(), 0, portText, QString()});
    if (frmPSOptions->CheckBox2->Checked())
        StartFirewall(true);
    if (frmPSOptions->CheckBox1->Checked())
        win::sndPlaySound(frmPSOptions->Edit4->Text().toStdString(), win::SND_ASYNC);
    frmPSTime->ReportScanTime(Edit3, [this] { StartElapsedDisplay(); });
}

void TfrmPS::UpdateSensorScan(const QString &address, const QString &portText)
{
    const bool shown = Edit1->Text() == address;
    if (shown)
        Edit4->SetText(portText);
    if (OnScanUpdated)
        OnScanUpdated(this, {address, shown ? Edit2->Text() : QString(), 0, portText, QString()});
}

void TfrmPS::ReportScan(const QString &consoleLine, const TScanSource &source)
{
    AddScanConsoleLine(consoleLine, source);
    if (OnScanReported)
        OnScanReported(this, source);
}

QString TfrmPS::StatusText(TSockInfo icode)
{
    static const std::array<const char *, 10> texts = {"Inactive",
                                                       "DNS Lookup",
                                                       "Connect",
                                                       "Connected",
                                                       "Listening for connection",
                                                       "ATTEMPTED FLOOD",
                                                       "Fighting back",
                                                       "Remote host has disconnected",
                                                       "Timeout",
                                                       "Vedavezi zaravaed"};
    const auto index = static_cast<size_t>(icode);
    return index < texts.size() ? QString::fromLatin1(texts[index]) : QString();
}

void TfrmPS::ShowStatus(const QString &text)
{
    // A port that is not watched says so until it is fixed; the listener's
    // own news shows again after that.
    portStatus_ = text;
    if (unwatched_.IsEmpty())
        stat->SetSimpleText(text);
}

void TfrmPS::sockInfo(QObject *, TSockInfo icode, TSocketBase *Socket)
{
    ShowStatus(StatusText(icode));
    if (icode == TSockInfo::Closed && Socket)
        FloodLines.Forget(Socket);
}

void TfrmPS::sockRead(QObject *, TSocketBase *Socket)
{
    ShowStatus(QStringLiteral("ATTEMPTED FLOOD"));
    if (!FloodLines.Allow(Socket))
        return;
    // The console keeps its line; standard output also names the peer.
    const TScanSource *known = FloodLines.SourceOf(Socket);
    AddScanConsoleLine(QStringLiteral("User is trying to flood"),
                       known ? *known
                             : TScanSource{PeerAddress(Socket), QString(), FromStd(sock->Port()).toInt(), QString(),
                                           FromStd(Socket->LocalName().Address)},
                       TFleetEvent::TAction::Flood);
}

void TfrmPS::sockReject(QObject *, TSocketBase *Socket)
{
    // No name look-up: a stream of such connections must not nest the event loop.
    const QString address = PeerAddress(Socket);
    Label1->SetCaption(QStringLiteral("Port Scan Detected!"));
    ShowScan(QString(), address, QStringLiteral("Harbinet reserved (low)"));
    AddConsoleLine("\r");
    ReportScan(QStringLiteral("*** Port Scan detected! ***"),
               {address, QString(), FromStd(sock->Port()).toInt(), QString(), FromStd(Socket->LocalName().Address)});
    AddConsoleLine("\r");
    if (frmPSOptions->CheckBox2->Checked())
        StartFirewall(true);
    if (frmPSOptions->CheckBox1->Checked())
        win::sndPlaySound(frmPSOptions->Edit4->Text().toStdString(), win::SND_ASYNC);
    frmPSTime->ReportScanTime(Edit3, [this] { StartElapsedDisplay(); });
}

void TfrmPS::sockAcceptError(QObject *Sender, int ErrorCode)
{
    // Once per episode each way: scans on this port are lost until
    // descriptors are free again, and the listener resumes by itself.
    const auto *listener = qobject_cast<TBasicServerSocket *>(Sender);
    const QString port = listener ? FromStd(listener->Port()) : QString();
    if (ErrorCode != 0) {
        ShowStatus(QStringLiteral("Out of descriptors"));
        AddConsoleLine(QStringLiteral("Out of descriptors: port ") + port +
                       QStringLiteral(" cannot accept connections until some are free"));
    } else {
        ShowStatus(QStringLiteral("Accepting again"));
        AddConsoleLine(QStringLiteral("Port ") + port + QStringLiteral(" accepts connections again"));
    }
}

// ---- firewall and ISP --------------------------------------------------------

void TfrmPS::SplitFirewallPath(const QString &path, QString &directory, QString &fileName)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    directory = path.left(slash + 1);
    fileName = path.mid(slash + 1);
}

void TfrmPS::LaunchFirewall()
{
    StartFirewall(false);
}

void TfrmPS::StartFirewall(bool limitToOne)
{
    // A scan flood must not start the program thousands of times: a scan
    // starts it only when no earlier start is still running.
    if (limitToOne && firewallRunning_)
        return;
    QString directory;
    QString fileName;
    SplitFirewallPath(frmPSOptions->Edit1->Text(), directory, fileName);
    // ":" is an ordinary file-name character here; keep such a name from
    // being taken for a web address.
    if (fileName.contains(QLatin1Char(':')))
        fileName.prepend(QStringLiteral("./"));
    const QString target = win::ShellTarget(fileName, directory);
    const bool program = !target.isEmpty() && win::IsExecutableFile(QFile::encodeName(target).toStdString());
    // A document has no end to wait for: a scan flood opens it in the
    // desktop's viewer once per interval at most.
    const auto now = SteadyNow();
    if (!program && limitToOne && documentOpened_ && now - lastDocumentOpen_ < FirewallDocumentInterval)
        return;
    win::ProcessExitHandler onExit;
    if (program) {
        onExit = [self = QPointer<TfrmPS>(this)](pid_t, int) {
            if (self)
                self->firewallRunning_ = false;
        };
    }
    const intptr_t result = win::ShellExecute(this, QString(), fileName, QString(), directory, win::SW_SHOW, onExit);
    if (program && result > 32)
        firewallRunning_ = true;
    if (!program && result > 32) {
        documentOpened_ = true;
        lastDocumentOpen_ = now;
    }
}

QString TfrmPS::IspAddress(const QString &hostName)
{
    const qsizetype dots = hostName.count(QLatin1Char('.'));
    if (dots < 2)
        return QString();
    qsizetype at = -1;
    for (qsizetype seen = 0; seen < dots - 1; ++seen)
        at = hostName.indexOf(QLatin1Char('.'), at + 1);
    return QStringLiteral("http://www.") + hostName.mid(at + 1) + QLatin1Char('/');
}

void TfrmPS::ShowHostIsp()
{
    const QString address = IspAddress(Edit2->Text());
    if (address.isEmpty())
        return;
    UrlLabel1->SetURL(address);
    UrlLabel1->Click();
}

// ---- port sets ---------------------------------------------------------------

void TfrmPS::OpenMonitorPorts(const QStringList &entries)
{
    AddConsoleLine("\r");
    AddConsoleLine("Opening monitoring ports");
    AddConsoleLine("\r");
    OpenPortSet(entries, {"monport", "Listening on port ", " already open - cannot listen"}, true);
    if (OnMonitorPortsChanged)
        OnMonitorPortsChanged();
}

void TfrmPS::CloseMonitorPorts()
{
    AddConsoleLine("\r");
    AddConsoleLine("Attempting to shutdown Monitor ports");
    ClosePortSet(QStringLiteral("monport"), true);
    if (OnMonitorPortsChanged)
        OnMonitorPortsChanged();
}

void TfrmPS::OpenFakePorts(const QStringList &entries)
{
    AddConsoleLine("\r");
    AddConsoleLine("Attempting to open pseudo ports");
    OpenPortSet(entries, {"fakeport", "Opened socket ", " already Open"}, false);
}

void TfrmPS::CloseFakePorts()
{
    AddConsoleLine("\r");
    AddConsoleLine("Attempting to shutdown psuedo ports");
    ClosePortSet(QStringLiteral("fakeport"), false);
}

void TfrmPS::OpenPortSet(const QStringList &entries, const TPortSetTexts &texts, bool monitor)
{
    TListBox *const openList = monitor ? frmPSConsole->ListBox1 : frmPSConsole->ListBox2;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto *listener = new TBasicServerSocket(this);
        QString opened;
        try {
            listener->setObjectName(QString::fromLatin1(texts.NamePrefix) + QString::number(i));
            listener->SetPort(entries[i].toStdString());
            listener->OnAcceptError = [this](QObject *s, int error) { sockAcceptError(s, error); };
            if (monitor) {
                listener->OnAccept = [this](QObject *s, TSocketBase *c) { dummySockAccept(s, c); };
                listener->QueueLength = 20;
                listener->PrefetchNames = true;
            }
            listener->Listen<TLineSocket>();
            const QString port = FromStd(listener->Port());
            AddConsoleLine(QString::fromLatin1(texts.Opened) + port);
            opened = port;
        } catch (...) {
            // A failed listener stays in the set until it is closed.
            const TSocketBase *socket = listener->Socket();
            const int error = socket ? socket->LastError : 0;
            if (monitor)
                SetUnwatched(FromStd(listener->Port()), WhyNotListening(FromStd(listener->Port()), error));
            if (error == wsock::WSAEADDRINUSE) {
                AddConsoleLine(QStringLiteral("Port ") + FromStd(listener->Port()) + QString::fromLatin1(texts.Taken));
            } else if (error == wsock::WSAEACCES) {
                const std::string &why = PrivilegedHelper::Instance().LastRefusal();
                AddConsoleLine(QStringLiteral("Port ") + FromStd(listener->Port()) +
                               QStringLiteral(" needs privileges - cannot listen") +
                               (why.empty() ? QString() : QStringLiteral(" (") + FromStd(why) + QStringLiteral(")")));
            } else if (error == wsock::WSAENOBUFS) {
                AddConsoleLine(OutOfBuffers);
                return;
            }
        }
        if (!opened.isEmpty())
            openList->AddItem(opened);
    }
}

void TfrmPS::ClosePortSet(const QString &namePrefix, bool monitor)
{
    TListBox *const openList = monitor ? frmPSConsole->ListBox1 : frmPSConsole->ListBox2;
    const QObjectList owned = children();
    for (qsizetype i = owned.size() - 1; i >= 0; --i) {
        auto *listener = qobject_cast<TBasicServerSocket *>(owned[i]);
        if (!listener || !listener->objectName().contains(namePrefix))
            continue;
        const QString port = FromStd(listener->Port());
        const int item = openList->IndexOf(port);
        if (item >= 0)
            openList->DeleteItem(item);
        AddConsoleLine(QStringLiteral("Closed port ") + port);
        FreeListener(listener);
    }
    if (monitor) {
        // The monitor ports no longer need watching; port 6 still does.
        unwatched_.ClearAllBut(FromStd(sock->Port()));
        ShowUnwatched();
    }
}

TBasicServerSocket *TfrmPS::ListenerOn(int port) const
{
    for (QObject *child : children()) {
        auto *listener = qobject_cast<TBasicServerSocket *>(child);
        TSocketBase *socket = listener ? listener->Socket() : nullptr;
        if (!socket || !socket->IsState(TSocketState::Listening))
            continue;
        try {
            if (socket->LocalPort() == port)
                return listener;
        } catch (const std::exception &) {
            // a socket the system no longer knows listens on nothing
        }
    }
    return nullptr;
}

QString TfrmPS::WhyNotListening(const QString &port, int error) const
{
    if (error == wsock::WSAEADDRINUSE) {
        if (const TBasicServerSocket *holder = ListenerOn(port.toInt()))
            return holder->objectName().startsWith(QLatin1String("fakeport")) ? QStringLiteral("held by a fake port")
                                                                              : QString();
    }
    return TUnwatchedPorts::Reason(error);
}

void TfrmPS::SetUnwatched(const QString &port, const QString &reason)
{
    if (reason.isEmpty())
        unwatched_.Clear(port);
    else
        unwatched_.Set(port, reason);
    ShowUnwatched();
}

void TfrmPS::ShowUnwatched()
{
    const QString summary = unwatched_.Summary();
    stat->SetSimpleText(summary.isEmpty() ? portStatus_ : summary);
    stat->setToolTip(unwatched_.Details());
    // The Port box belongs to the last scan; until there is one it shows
    // what is not watched.
    if (Edit4->Text().isEmpty() || Edit4->Text() == portBoxUnwatched_) {
        Edit4->SetText(summary);
        portBoxUnwatched_ = summary;
        ShowFromStart(Edit4);
        Edit4->setToolTip(unwatched_.Details());
    }
}

void TfrmPS::FreeListener(QObject *listener)
{
    if (!inAccept_.contains(listener)) {
        delete listener;
        return;
    }
    // Its accept handler is still on the stack (pumping messages): it leaves
    // the set now and is freed once the handler has returned.
    listener->setObjectName(QString());
    retired_.append(listener);
}

void TfrmPS::FreeRetiredListeners()
{
    for (qsizetype i = retired_.size() - 1; i >= 0; --i) {
        QPointer<QObject> listener = retired_[i];
        if (listener && inAccept_.contains(listener.data()))
            continue;
        retired_.removeAt(i);
        // Queued: the listener's own event dispatch is still unwinding.
        QMetaObject::invokeMethod(
            this, [listener] { delete listener.data(); }, Qt::QueuedConnection);
    }
}
