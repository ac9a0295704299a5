#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/ListenerPeers.h"
#include "platform/MessageWindow.h"
#include "sensor/TScanEvent.h"
#include "sensor/TSensorSettings.h"

class QTimer;
class TBasicServerSocket;
class TPacketSensor;
class TfrmPS;

// Joins the packet sensor to the main window: starts it (or says why it
// cannot), keeps its tripwire ports in step with our listeners, and turns its
// events into what a scan on port 6 does: the window, one console line, the
// time stamp, the firewall program and the sound. Lives on the GUI thread.
class TSensorLink : public QObject {
    Q_OBJECT
public:
    // The command-line switch that leaves the sensor off.
    static constexpr const char *NoSensorSwitch = "--no-sensor";

    // Settings under Software\harbinet\Sensor, defaults where a value is missing.
    static TSensorSettings ReadSettings();
    static bool ReadEnabled();

    // A scan whose ports are all our own listeners waits this long for the
    // listener to report it before the sensor reports it itself.
    static constexpr int ListenerGraceMs = 300;

    explicit TSensorLink(QObject *parent = nullptr);

    // --report-probes (or Sensor\ReportProbes): the sensor sends its digest
    // of sources below the threshold; each goes to the fleet, not the console.
    bool ReportProbes = false;
    ~TSensorLink() override;

    // Starts the sensor unless switched off and writes the one console line
    // that says whether stealth-scan detection is on. device: "any" (every
    // interface); tests may name another.
    void Start(bool switchedOff, const std::string &device = "any");
    TPacketSensor *Sensor() const { return sensor_.get(); }

    // Console texts of the sensor.
    static QString ScanLine(const TScanEvent &event);
    // The totals; dropped: packets the capture lost while the scan went on.
    static QString EndLine(const TScanEvent &event, uint64_t dropped = 0);
    static QString DropsLine(uint64_t dropped, uint64_t total);
    // Least time between two lines about capture drops.
    static constexpr qint64 DropsLineIntervalMs = 60000;
    static QString SuppressedLine(uint32_t count);
    // "SYN probes below the scan threshold from S to D: 1 port (22)".
    static QString ProbeLine(const TScanEvent &event);
    // " from 203.0.113.9", or " from 50 sources (a, b ...)" for a distributed scan.
    static QString Origin(const TScanEvent &event);
    // "1000 ports (21, 22, ...)".
    static QString Ports(const TScanEvent &event);
    // " (21, 22, ...)", or nothing without ports.
    static QString PortList(const TScanEvent &event);
    // "Stealth-scan detection is off: <problem>; <remedy>".
    static QString OffLine(const std::string &problem);

    // Handles one sensor event (the sensor's OnScan).
    void Handle(const TScanEvent &event);

private:
    struct TScan {
        TScanEvent Latest;
        bool Shown = false;
        uint64_t DropsAtStart = 0;
        qint64 HeldUntil = 0;
    };

    void WatchListeners();
    uint64_t DroppedDuring(const TScan &scan) const;
    void CheckDrops();
    void WatchListener(TBasicServerSocket *listener);
    void NoteListenerScan(const QString &address);
    bool AllListenerPorts(const TScanEvent &event) const;
    bool ListenerReported(const TScanEvent &event) const;
    // How long a listener's report keeps the sensor from repeating it.
    qint64 ListenerMemoryMs() const;
    void Decide(uint64_t id);
    void Show(TScan &scan);
    void ReleaseHeld();
    void LookUpName(const TSensorAddress &address);
    win::LRESULT LookupDone(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
    void CancelLookups();

    std::unique_ptr<TPacketSensor> sensor_;
    QTimer *holdTimer_ = nullptr;
    QTimer *dropsTimer_ = nullptr;
    uint64_t reportedDrops_ = 0;
    qint64 lastDropsLine_ = 0;
    std::map<uint64_t, TScan> scans_;
    // Peers our listeners reported lately (ms since the epoch).
    TListenerPeers listenerPeers_;
    TSensorSettings settings_;
    // Reverse look-ups in flight: request -> (address, answer buffer).
    struct TLookup {
        QString Address;
        std::vector<char> Buffer;
    };
    std::map<intptr_t, TLookup> lookups_;
    win::HWND window_ = 0;
};
