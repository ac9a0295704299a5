/*
 * Starts the packet sensor and keeps its tripwires at port 6 plus every listening monitor port. It
 * routes each scan event by phase: stopped and suppressed events become console lines, probe
 * digests go only to PublishSensorEvent, and started scans are tracked in scans_ until they end. A
 * scan whose ports are all tripwires is held for ListenerGraceMs, so a listener's accept, noted in
 * listenerPeers_ through the wrapped OnAccept, can claim it first; Decide and ReleaseHeld then
 * drop or Show it. Shown scans reach the console and the window and get an IPv4 reverse look-up,
 * answered through a hidden message window.
 */
#include "app/SensorLink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include "net/SockTypes.h"
#include "net/TBasicServerSocket.h"
#include "ui/TEdit.h"
#include "sensor/TPacketSensor.h"
#include "settings/TRegIniFile.h"
#include "net/TSocketBase.h"
#include "app/Unit4.h"
#include "net/WinsockAPI.h"
#include "platform/PrivilegedHelper.h"
#include "app/unit1.h"

using namespace Qt::StringLiterals;

namespace {

// Scans tracked by the window: at most one live scan per source the
// sensor's fast and slow tiers hold (8,192 + 4,096), and a slow scan lives
// for an hour.
constexpr size_t kMaxScans = 16384;
// At most 16 reverse look-ups in flight; a scan shown while the table is full gets no host name.
constexpr size_t kMaxLookups = 16;
// 0x0400 is WM_USER, so this message id lies in the range a window may define for itself; Winsock
// posts it when a look-up finishes.
constexpr win::UINT kLookupDone = 0x0400 + 77;

// The sensor address as text, as used for the window, the console and the look-up key.
QString Text(const TSensorAddress &address)
{
    return QString::fromStdString(address.ToString());
}

} // namespace

TSensorSettings TSensorLink::ReadSettings()
{
    // s starts from TSensorSettings' defaults; each read falls back to the field's current value
    // when the key is missing.
    TSensorSettings s;
    TRegIniFile ini("Software\\harbinet");
    s.ScanWeight = ini.ReadSectionInteger("Sensor", "ScanWeight", s.ScanWeight);
    s.PrivilegedWeight = ini.ReadSectionInteger("Sensor", "PrivilegedWeight", s.PrivilegedWeight);
    s.OtherWeight = ini.ReadSectionInteger("Sensor", "OtherWeight", s.OtherWeight);
    s.PortWindowMs = ini.ReadSectionInteger("Sensor", "PortWindowMs", s.PortWindowMs);
    s.ReportsPerSecond = ini.ReadSectionInteger("Sensor", "ReportsPerSecond", s.ReportsPerSecond);
    s.UpdateIntervalMs = ini.ReadSectionInteger("Sensor", "UpdateIntervalMs", s.UpdateIntervalMs);
    s.AckMinPorts = ini.ReadSectionInteger("Sensor", "AckMinPorts", s.AckMinPorts);
    s.SlowWindowMs = ini.ReadSectionInteger("Sensor", "SlowWindowMs", s.SlowWindowMs);
    s.DistributedSources = ini.ReadSectionInteger("Sensor", "DistributedSources", s.DistributedSources);
    s.DistributedPorts = ini.ReadSectionInteger("Sensor", "DistributedPorts", s.DistributedPorts);
    s.DistributedWindowMs = ini.ReadSectionInteger("Sensor", "DistributedWindowMs", s.DistributedWindowMs);
    // Unlike the other fields, a missing ReportProbes reads 0 (off), and any nonzero value turns
    // it on.
    s.ReportProbes = ini.ReadSectionInteger("Sensor", "ReportProbes", 0) != 0;
    s.ProbeIntervalMs = ini.ReadSectionInteger("Sensor", "ProbeIntervalMs", s.ProbeIntervalMs);
    s.ProbeSources = ini.ReadSectionInteger("Sensor", "ProbeSources", s.ProbeSources);
    s.Clamp();
    return s;
}

bool TSensorLink::ReadEnabled()
{
    TRegIniFile ini("Software\\harbinet");
    // A missing Enabled reads 1, so the sensor runs unless the value is set to 0.
    return ini.ReadSectionInteger("Sensor", "Enabled", 1) != 0;
}

TSensorLink::TSensorLink(QObject *parent) : QObject(parent)
{
    dropsTimer_ = new QTimer(this);
    // CheckDrops runs once a second, but only after Start has succeeded.
    dropsTimer_->setInterval(1000);
    connect(dropsTimer_, &QTimer::timeout, this, &TSensorLink::CheckDrops);
    holdTimer_ = new QTimer(this);
    // Single-shot: ReleaseHeld re-arms it for the next held scan that is due.
    holdTimer_->setSingleShot(true);
    connect(holdTimer_, &QTimer::timeout, this, &TSensorLink::ReleaseHeld);
}

TSensorLink::~TSensorLink()
{
    // The capture thread goes first, so no event arrives half-way.
    sensor_.reset();
    // Runs after the sensor is gone: pending look-ups are cancelled and the message window is
    // freed before this object dies.
    CancelLookups();
}

QString TSensorLink::OffLine(const std::string &problem)
{
    const PrivilegedHelper &helper = PrivilegedHelper::Instance();
    return QStringLiteral("Stealth-scan detection is off: ") + QString::fromStdString(problem) + u"; "_s +
           QString::fromStdString(helper.Remedy());
}

void TSensorLink::Start(bool switchedOff, const std::string &device)
{
    if (switchedOff) {
        // Returns without creating sensor_, so Sensor() stays null and neither timer runs.
        AddConsoleLine(QStringLiteral("Stealth-scan detection is off (") + QLatin1String(NoSensorSwitch) + u")"_s);
        return;
    }
    if (!ReadEnabled()) {
        AddConsoleLine("Stealth-scan detection is off (Sensor\\Enabled is 0)");
        return;
    }
    sensor_ = std::make_unique<TPacketSensor>();
    // The callback captures this; sensor_ is owned here and reset first in the destructor.
    sensor_->OnScan = [this](const TScanEvent &event) { Handle(event); };
    // Port 6 alone until WatchListeners adds the monitor ports below.
    sensor_->SetTripwires({6});
    settings_ = ReadSettings();
    // Either the command-line flag or the registry value turns probe reports on.
    settings_.ReportProbes = settings_.ReportProbes || ReportProbes;
    if (!sensor_->Start(settings_, device)) {
        // A permission failure gets the helper's remedy appended; any other failure shows the
        // sensor's error text alone.
        const QString line = sensor_->PermissionDenied() ? OffLine(sensor_->ErrorText())
                                                         : QStringLiteral("Stealth-scan detection is off: ") +
                                                               QString::fromStdString(sensor_->ErrorText());
        // Reset only after its error text is read; afterwards Handle, CheckDrops and
        // WatchListeners see no sensor.
        sensor_.reset();
        AddConsoleLine(line);
        return;
    }
    AddConsoleLine(
        "Stealth-scan detection is on: SYN, FIN, NULL, Xmas and UDP probes on every interface, IPv4 and IPv6");
    if (frmPS) {
        // The QPointer guards against the form calling back after this link is destroyed.
        frmPS->OnMonitorPortsChanged = [self = QPointer<TSensorLink>(this)] {
            if (self)
                self->WatchListeners();
        };
    }
    // First sync; later changes in the monitored ports arrive through OnMonitorPortsChanged.
    WatchListeners();
    dropsTimer_->start();
}

// ---- our listeners -----------------------------------------------------------

void TSensorLink::WatchListeners()
{
    // The tripwire list is rebuilt from scratch on each call, always with port 6.
    if (!frmPS || !sensor_)
        return;
    std::vector<uint16_t> ports{6};
    for (QObject *child : frmPS->children()) {
        auto *listener = qobject_cast<TBasicServerSocket *>(child);
        if (!listener)
            continue;
        // Monitor listeners are recognised only by the "monport" prefix of their object name.
        const bool monitor = listener->objectName().startsWith(QLatin1String("monport"));
        if (listener != frmPS->sock && !monitor)
            continue; // fake ports are bait the user opened, not alarms
        // Both the main socket and the monitor listeners get their OnAccept wrapped, but only a
        // listening monitor socket adds a tripwire port.
        WatchListener(listener);
        TSocketBase *socket = listener->Socket();
        if (monitor && socket && socket->IsState(TSocketState::Listening)) {
            try {
                // LocalPort may throw; that port is then skipped, though the listener stays
                // wrapped.
                ports.push_back(static_cast<uint16_t>(socket->LocalPort()));
            } catch (const std::exception &) {
                // a listener that failed to open watches no port
            }
        }
    }
    // Replaces the sensor's whole tripwire set with the list just built.
    sensor_->SetTripwires(ports);
}

void TSensorLink::WatchListener(TBasicServerSocket *listener)
{
    // The property marks a listener that is already wrapped, so repeated calls never chain a
    // second wrapper around the first.
    if (listener->property("harbinetSensorWatch").toBool())
        return;
    listener->setProperty("harbinetSensorWatch", true);
    // The listener's own handler runs as before; the sensor only learns who
    // connected, so the same scan is not reported twice.
    auto handler = listener->OnAccept;
    listener->OnAccept = [self = QPointer<TSensorLink>(this), handler](QObject *sender, TSocketBase *socket) {
        if (self && socket) {
            try {
                // The peer is recorded before the listener's own handler runs, so a held scan can
                // find it.
                self->NoteListenerScan(QString::fromStdString(socket->RemoteAddress()));
            } catch (const std::exception &) {
                // the peer is gone already; its scan is the listener's to report
            }
        }
        if (handler)
            handler(sender, socket);
    };
}

void TSensorLink::NoteListenerScan(const QString &address)
{
    TSensorAddress peer;
    // An address that does not parse is ignored.
    if (!TSensorAddress::Parse(address.toStdString(), peer))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Kept as long as the sensor could still report the peer's scan.
    listenerPeers_.ForgetBefore(now - ListenerMemoryMs());
    listenerPeers_.Note(peer, now);
}

qint64 TSensorLink::ListenerMemoryMs() const
{
    // Example: PortWindowMs 500 gives max(500, 1000) + 2 * 300 + 1000 = 2600 ms; PortWindowMs 5000
    // gives 6600 ms.
    return std::max(settings_.PortWindowMs, 1000) + 2 * ListenerGraceMs + 1000;
}

bool TSensorLink::AllListenerPorts(const TScanEvent &event) const
{
    // Holds only when the event lists every port it touched: PortCount 3 with FirstPortCount 3
    // checks all three, while PortCount 20 with FirstPortCount 10 is false.
    if (!sensor_ || event.PortCount == 0 || event.PortCount > static_cast<uint32_t>(event.FirstPortCount))
        return false;
    for (int i = 0; i < event.FirstPortCount; ++i)
        if (!sensor_->IsTripwire(event.FirstPorts[static_cast<size_t>(i)]))
            return false;
    return true;
}

bool TSensorLink::ListenerReported(const TScanEvent &event) const
{
    // A listener report up to 1000 ms before the scan's first packet still counts.
    return listenerPeers_.ReportedSince(event.Source, event.FirstMs - 1000);
}

// ---- events --------------------------------------------------------------------

QString TSensorLink::Origin(const TScanEvent &e)
{
    // A distributed scan has no one source: its count and the first few.
    if (e.Shape == TScanEvent::TShape::Distributed)
        return u" from "_s + QString::number(e.SourceCount) + u" sources ("_s + QString::fromStdString(e.SourceList()) +
               u")"_s;
    // Every non-distributed shape names its single source.
    return u" from "_s + Text(e.Source);
}

QString TSensorLink::Ports(const TScanEvent &e)
{
    // Example: PortCount 1 with port 22 listed reads "1 port (22)".
    return QString::number(e.PortCount) + (e.PortCount == 1 ? u" port"_s : u" ports"_s) + PortList(e);
}

QString TSensorLink::PortList(const TScanEvent &e)
{
    // With FirstPortCount 0 nothing is appended, so the line ends at the count.
    return e.FirstPortCount > 0 ? u" ("_s + QString::fromStdString(e.PortList()) + u")"_s : QString();
}

QString TSensorLink::ScanLine(const TScanEvent &e)
{
    // A sweep names how many addresses it touched instead of one destination.
    const QString target =
        e.Shape == TScanEvent::TShape::Sweep ? QString::number(e.AddressCount) + u" addresses"_s : Text(e.Destination);
    return QString::fromStdString(e.Title()) + Origin(e) + u" to "_s + target + u": "_s + Ports(e);
}

QString TSensorLink::DropsLine(uint64_t dropped, uint64_t total)
{
    return u"The packet sensor fell behind: "_s + QString::number(dropped) + u" packets dropped by the kernel ("_s +
           QString::number(total) + u" since the start)"_s;
}

QString TSensorLink::EndLine(const TScanEvent &e, uint64_t dropped)
{
    // Example: FirstMs 1000 and LastMs 3500 give 2.5, printed as "2.5 s".
    const double seconds = static_cast<double>(e.LastMs - e.FirstMs) / 1000.0;
    return QString::fromStdString(e.Title()) + Origin(e) + u" ended: "_s + QString::number(e.PortCount) +
           (e.PortCount == 1 ? u" port"_s : u" ports"_s) + u" in "_s + QString::number(seconds, 'f', 1) + u" s"_s +
           PortList(e) +
           (dropped > 0 ? u"; "_s + QString::number(dropped) + u" packets dropped meanwhile, so the count may be low"_s
                        : QString());
}

QString TSensorLink::ProbeLine(const TScanEvent &e)
{
    return QString::fromLatin1(TScanEvent::KindName(e.Kind)) + u" probes below the scan threshold"_s + Origin(e) +
           u" to "_s + Text(e.Destination) + u": "_s + Ports(e);
}

QString TSensorLink::SuppressedLine(uint32_t count)
{
    return QString::number(count) + u" further scanning sources suppressed"_s;
}

void TSensorLink::Handle(const TScanEvent &event)
{
    using Phase = TScanEvent::TPhase;
    if (event.Phase == Phase::Stopped) {
        // Listeners already open keep working: their sockets are ours.
        const std::string reason = sensor_ ? sensor_->StopReason() : std::string();
        AddConsoleLine(QStringLiteral("Stealth-scan detection stopped: ") +
                           QString::fromStdString(reason.empty() ? std::string("the capture device failed") : reason),
                       logout::Priority::Warning);
        return;
    }
    if (event.Phase == Phase::Suppressed) {
        // The count is the number of sources the sensor stopped reporting.
        AddSensorConsoleLine(SuppressedLine(event.Count), event, logout::Priority::Warning);
        return;
    }
    if (event.Phase == Phase::Probed) {
        // Below the threshold: a line per source would bury the scans, so
        // the digest goes to machines only.
        PublishSensorEvent(event, ProbeLine(event), logout::Priority::Info);
        return;
    }
    auto it = scans_.find(event.Id);
    if (event.Phase == Phase::Started) {
        // At kMaxScans a new id is dropped; a repeated Started for a known id still overwrites its
        // entry.
        if (it == scans_.end() && scans_.size() >= kMaxScans)
            return; // cannot happen while the sensor's own tables are smaller
        TScan &scan = scans_[event.Id];
        scan.Latest = event;
        // A snapshot of the kernel drop counter, so EndLine reports only the drops during this
        // scan.
        scan.DropsAtStart = sensor_ ? sensor_->KernelDrops() : 0;
        // A distributed scan has no one source a listener could have reported.
        const bool listenersOnly = event.Shape != TScanEvent::TShape::Distributed && AllListenerPorts(event);
        // HeldUntil 0 means not held; otherwise it is a deadline in ms since the epoch.
        scan.HeldUntil = listenersOnly ? QDateTime::currentMSecsSinceEpoch() + ListenerGraceMs : 0;
        Decide(event.Id);
        return;
    }
    // Updates and ends for unknown ids (dropped, or already decided and erased) are ignored.
    if (it == scans_.end())
        return;
    TScan &scan = it->second;
    scan.Latest = event;
    if (!scan.Shown) {
        // The scan reached a port that is not a tripwire, so the hold ends.
        if (!AllListenerPorts(event))
            scan.HeldUntil = 0; // it reaches past our listeners: report it now
        if (event.Phase == Phase::Ended && scan.HeldUntil != 0)
            scan.HeldUntil = 1; // decide now
        Decide(event.Id);
        if (event.Phase == Phase::Ended)
            scans_.erase(event.Id);
        return;
    }
    if (frmPS)
        frmPS->UpdateSensorScan(Text(event.Source), QString::fromStdString(event.Summary()));
    if (event.Phase == Phase::Updated)
        PublishSensorEvent(event);
    if (event.Phase == Phase::Ended) {
        // it is still valid: nothing has been erased since the find.
        AddSensorConsoleLine(EndLine(event, DroppedDuring(scan)), event, logout::Priority::Warning);
        scans_.erase(it);
    }
}

void TSensorLink::Decide(uint64_t id)
{
    const auto it = scans_.find(id);
    // Called from both Handle and ReleaseHeld, so an id already erased or shown is simply skipped.
    if (it == scans_.end() || it->second.Shown)
        return;
    TScan &scan = it->second;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A completed handshake on a listener is the listener's report, however
    // long its accept takes in a flood.
    if (scan.HeldUntil != 0 && scan.Latest.Kind == TScanEvent::TKind::Connect) {
        scans_.erase(it);
        return;
    }
    if (scan.HeldUntil > now) {
        // start() restarts the single-shot timer with this scan's remaining wait, capped at
        // ListenerGraceMs; ReleaseHeld then handles every scan due by then.
        holdTimer_->start(static_cast<int>(std::min<qint64>(scan.HeldUntil - now, ListenerGraceMs)));
        return;
    }
    // The deadline has passed: a recent listener report for the same source drops the scan
    // silently.
    if (scan.HeldUntil != 0 && ListenerReported(scan.Latest)) {
        scans_.erase(it);
        return;
    }
    // No listener claimed it, so the sensor reports it.
    Show(scan);
}

void TSensorLink::ReleaseHeld()
{
    // Due ids are collected first, because Decide erases from scans_ and would invalidate the
    // loop.
    std::vector<uint64_t> due;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // next is the earliest deadline still ahead; 0 means none is left.
    qint64 next = 0;
    for (const auto &[id, scan] : scans_) {
        if (scan.Shown || scan.HeldUntil == 0)
            continue;
        if (scan.HeldUntil <= now)
            due.push_back(id);
        else if (next == 0 || scan.HeldUntil < next)
            next = scan.HeldUntil;
    }
    for (const uint64_t id : due)
        Decide(id);
    if (next != 0)
        holdTimer_->start(static_cast<int>(std::max<qint64>(1, next - now)));
}

void TSensorLink::Show(TScan &scan)
{
    // Marked shown before any output, so Decide ignores it from now on; clearing HeldUntil makes
    // ReleaseHeld skip it.
    scan.Shown = true;
    scan.HeldUntil = 0;
    const TScanEvent &event = scan.Latest;
    AddSensorConsoleLine(ScanLine(event), event, logout::Priority::Warning);
    // Without a window only the console line is written: no row and no look-up.
    if (!frmPS)
        return;
    frmPS->ShowSensorScan(Text(event.Source), QString::fromStdString(event.Summary()));
    LookUpName(event.Source);
    // A scan that ended while held is reported and closed in one go: ScanLine, then EndLine.
    if (event.Phase == TScanEvent::TPhase::Ended)
        AddSensorConsoleLine(EndLine(event, DroppedDuring(scan)), event, logout::Priority::Warning);
}

uint64_t TSensorLink::DroppedDuring(const TScan &scan) const
{
    const uint64_t now = sensor_ ? sensor_->KernelDrops() : 0;
    // If the counter now reads no higher than at the start, the result is 0 instead of wrapping
    // around.
    return now > scan.DropsAtStart ? now - scan.DropsAtStart : 0;
}

void TSensorLink::CheckDrops()
{
    // Nothing is reported while the sensor is absent or stopped.
    if (!sensor_ || !sensor_->Running())
        return;
    const uint64_t total = sensor_->KernelDrops();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // One line a minute at most: a flood that outruns the capture must not
    // flood the console too.
    if (total <= reportedDrops_ || (lastDropsLine_ != 0 && now - lastDropsLine_ < DropsLineIntervalMs))
        return;
    AddConsoleLine(DropsLine(total - reportedDrops_, total), logout::Priority::Warning);
    reportedDrops_ = total;
    lastDropsLine_ = now;
}

// ---- reverse names -------------------------------------------------------------

void TSensorLink::LookUpName(const TSensorAddress &address)
{
    // The socket library's look-up answers IPv4 addresses; an IPv6 scanner
    // is shown by its address alone.
    if (address.Family != 4 || lookups_.size() >= kMaxLookups)
        return;
    // The hidden window is created on the first look-up and reused until CancelLookups.
    if (window_ == 0)
        window_ =
            win::AllocateHWnd([this](win::UINT msg, win::WPARAM w, win::LPARAM l) { return LookupDone(msg, w, l); });
    // The vector's heap block keeps its address when the TLookup moves into the map, so the buffer
    // handed to Winsock stays valid until the answer arrives.
    TLookup lookup{Text(address), std::vector<char>(wsock::MAXGETHOSTSTRUCT)};
    const wsock::HANDLE request =
        Winsock().WSAAsyncGetHostByAddr(window_, kLookupDone, reinterpret_cast<const char *>(address.Bytes.data()), 4,
                                        wsock::AF_INET, lookup.Buffer.data(), static_cast<int>(lookup.Buffer.size()));
    // A zero handle means the request failed, and nothing is stored.
    if (request != 0)
        lookups_.emplace(request, std::move(lookup));
}

win::LRESULT TSensorLink::LookupDone(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam)
{
    // Every other message goes to the default window procedure.
    if (msg != kLookupDone)
        return win::DefWindowProc(window_, msg, wparam, lparam);
    // wparam carries the request handle that WSAAsyncGetHostByAddr returned, the key of lookups_.
    const auto it = lookups_.find(wparam);
    if (it == lookups_.end())
        return 0;
    // Moved out and erased before any check, so the entry is gone even when the look-up failed.
    const TLookup lookup = std::move(it->second);
    lookups_.erase(it);
    // A nonzero error in lparam means no name, and the window is left as it is.
    if (tWinsockAPI::ErrorOf(lparam) != 0 || !frmPS)
        return 0;
    const auto *entry = reinterpret_cast<const wsock::hostent *>(lookup.Buffer.data());
    // The window may show a later scan by now.
    if (entry->h_name && frmPS->Edit1->Text() == lookup.Address)
        frmPS->Edit2->SetText(QString::fromUtf8(entry->h_name).left(255));
    return 0;
}

void TSensorLink::CancelLookups()
{
    // Each pending request is cancelled, so no answer is posted to the window being freed.
    for (const auto &entry : lookups_)
        Winsock().WSACancelAsyncRequest(entry.first);
    lookups_.clear();
    if (window_ != 0) {
        win::DeallocateHWnd(window_);
        window_ = 0;
    }
}
