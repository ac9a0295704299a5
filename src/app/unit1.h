#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

// The application-wide pieces main.cpp sets up next to this window.
#include "app/ScanSource.h"
#include "app/FloodLines.h"
#include "app/UnwatchedPorts.h"
#include "ui/TForm.h"
#include "net/TSockInfo.h"

class QObject;
class QTimer;
class TBasicServerSocket;
class TBevel;
class TButton;
class TCheckBox;
class TEdit;
class TLabel;
class TSocketBase;
class TSpeedButton;
class TStatusBar;
class TSysHotKey;
class TTimer;
class TUrlLabel;

// The main window: the last scan, the buttons for the companion windows, the
// monitor and fake port sets, the built-in listener on port 6, the elapsed-time
// timer and the Ctrl+Alt+P hot key that calls the window back.
class TfrmPS : public TForm {
    Q_OBJECT
public:
    explicit TfrmPS(QWidget *parent = nullptr);
    ~TfrmPS() override;

    // Controls, top to bottom; all owned by the window.
    TLabel *Label1 = nullptr;
    TLabel *Label3 = nullptr;
    TEdit *Edit1 = nullptr;
    TLabel *Label4 = nullptr;
    TEdit *Edit2 = nullptr;
    TLabel *Label5 = nullptr;
    TEdit *Edit4 = nullptr;
    TSysHotKey *shk = nullptr;
    TCheckBox *CheckBox1 = nullptr;
    TSpeedButton *SpeedButton2 = nullptr;
    TSpeedButton *SpeedButton1 = nullptr;
    TLabel *Label2 = nullptr;
    TEdit *Edit3 = nullptr;
    TSpeedButton *timbut = nullptr;
    TButton *Button4 = nullptr;
    TButton *Button6 = nullptr;
    TButton *Button5 = nullptr;
    TUrlLabel *UrlLabel1 = nullptr;
    TButton *Button1 = nullptr;
    TButton *Button3 = nullptr;
    TButton *Button2 = nullptr;
    TSpeedButton *SpeedButton4 = nullptr;
    TSpeedButton *SpeedButton3 = nullptr;
    TStatusBar *stat = nullptr;
    TBevel *Bevel1 = nullptr;
    TBevel *Bevel2 = nullptr;
    TBevel *Bevel3 = nullptr;
    TBevel *Bevel4 = nullptr;
    TBevel *Bevel5 = nullptr;

    // Non-visual components.
    TBasicServerSocket *sock = nullptr;
    TTimer *Timer1 = nullptr;

    // Window events.
    void FormCreate(QObject *Sender);
    void FormShow(QObject *Sender);
    void FormActivate(QObject *Sender);

    // Buttons and controls.
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void timbutClick(QObject *Sender);
    void SpeedButton1Click(QObject *Sender);
    void SpeedButton2Click(QObject *Sender);
    void SpeedButton3Click(QObject *Sender);
    void SpeedButton4Click(QObject *Sender);
    void CheckBox1Click(QObject *Sender);
    void shkHotKey(QObject *Sender, int Index);
    void Edit1Change(QObject *Sender);

    // Listener events.
    void sockAccept(QObject *Sender, TSocketBase *Socket);
    void dummySockAccept(QObject *Sender, TSocketBase *Socket);
    void sockInfo(QObject *Sender, TSockInfo icode, TSocketBase *Socket);
    void sockRead(QObject *Sender, TSocketBase *Socket);
    // The status bar's text for news of the listeners.
    void ShowStatus(const QString &text);
    // Port 6 refuses a connection only when its set is full: still a scan.
    void sockReject(QObject *Sender, TSocketBase *Socket);

    // Port 6 closes a held connection quiet for longer than this when a new
    // one finds the set full.
    static constexpr std::chrono::seconds Port6IdleLimit{60};
    // One "User is trying to flood" line per connection per second.
    TFloodLines FloodLines;
    // Any listener ran out of descriptors (ErrorCode) or accepts again (0).
    void sockAcceptError(QObject *Sender, int ErrorCode);

    // The two port sets.
    void OpenMonitorPorts(const QStringList &entries);
    void CloseMonitorPorts();
    void OpenFakePorts(const QStringList &entries);
    void CloseFakePorts();

    // Actions on the last scan.
    void LaunchFirewall();
    void ShowHostIsp();

    // "http://www." + the last two labels of hostName + "/"; empty when the
    // name has fewer than two dots.
    static QString IspAddress(const QString &hostName);
    // The status bar text for an information code of the port-6 listener.
    static QString StatusText(TSockInfo icode);
    // The firewall program's directory (up to and including the last "/")
    // and file name.
    static void SplitFirewallPath(const QString &path, QString &directory, QString &fileName);
    // What to add to the error of a low port refused for lack of privilege.
    static std::string LowPortRemedy();
    // What the error box adds when port 6 cannot listen: the port, the
    // reason as the system gave it and the one remedy.
    static std::string Port6Problem(int error);

    // Ports that should listen and do not. The status bar and, until a scan
    // fills it, the Port box say so until each is fixed.
    const TUnwatchedPorts &Unwatched() const { return unwatched_; }
    // A scan the packet sensor saw, shown and acted on as a scan on port 6;
    // portText is the kind and count ("SYN scan, 1000 ports"). The reverse
    // name follows later, when its look-up answers.
    void ShowSensorScan(const QString &address, const QString &portText);
    // A later count of a scan the sensor is still watching (portText as
    // above): the Port box while the window shows that address, and
    // OnScanUpdated.
    void UpdateSensorScan(const QString &address, const QString &portText);
    // Runs after the monitor port set opened or closed.
    std::function<void()> OnMonitorPortsChanged;

    // Raised after each scan's console line, with who scanned which port.
    std::function<void(QObject *Sender, const TScanSource &Source)> OnScanReported;
    // Raised when a reported scan grows (the packet sensor's counts).
    std::function<void(QObject *Sender, const TScanSource &Source)> OnScanUpdated;

    // True while a firewall program started by a scan has not ended yet.
    bool FirewallRunning() const { return firewallRunning_; }

    // A firewall path naming a document (no program) is opened by scans at
    // most once per this interval; the FireWall button always opens it.
    static constexpr std::chrono::seconds FirewallDocumentInterval{10};
    // The clock that interval is measured on (tests replace it).
    std::function<std::chrono::steady_clock::time_point()> SteadyNow = [] { return std::chrono::steady_clock::now(); };

private:
    struct TPortSetTexts {
        const char *NamePrefix;
        const char *Opened;
        const char *Taken;
    };

    void CreateControls();
    void CreateComponents();
    void AssignHandlers();
    void LoadGlyphs();
    void RestoreOptions();
    void OpenPortSet(const QStringList &entries, const TPortSetTexts &texts, bool monitor);
    void ClosePortSet(const QString &namePrefix, bool monitor);
    void FreeListener(QObject *listener);
    void FreeRetiredListeners();
    void ShowScan(const QString &host, const QString &address, const QString &port);
    void UpdateIspButton();
    // Timer1, which counts the time since the last scan, runs from the first scan on.
    void StartElapsedDisplay();
    void ListenOnPort6();
    TBasicServerSocket *ListenerOn(int port) const;
    // Why port does not listen after error; empty when another of our own
    // watching listeners has it (then it is watched all the same).
    QString WhyNotListening(const QString &port, int error) const;
    void SetUnwatched(const QString &port, const QString &reason);
    void ShowUnwatched();
    void ReportScan(const QString &consoleLine, const TScanSource &source);
    void StartFirewall(bool limitToOne);

    // Listeners whose accept handler is running (it may pump messages, and
    // the user may close the set meanwhile) and those waiting to be freed
    // once it has returned.
    QList<QObject *> inAccept_;
    QList<QPointer<QObject>> retired_;
    TUnwatchedPorts unwatched_;
    // The last text port 6 reported, shown again once every port listens.
    QString portStatus_;
    // What the Port box shows of the unwatched ports; a scan replaces it.
    QString portBoxUnwatched_;
    bool firewallRunning_ = false;
    bool documentOpened_ = false;
    std::chrono::steady_clock::time_point lastDocumentOpen_;
};

extern TfrmPS *frmPS;
