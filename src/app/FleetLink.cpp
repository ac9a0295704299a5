/*
 * Builds the program's outward channels on one TEventHub: an optional syslog sender, an optional
 * metrics server, and metrics that read the sender, the packet sensor and the listeners at each
 * scrape. Start must run first, because StartSender, WatchSensor and StartMetrics all use hub_.
 * Each metric is a callback that holds a pointer or reference, so whatever it reads must live as
 * long as the hub.
 */
#include "app/FleetLink.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslSocket>

#include "app/CommandLine.h"
#include "app/SensorLink.h"
#include "app/Unit4.h"
#include "app/unit1.h"
#include "events/TEventHub.h"
#include "events/TMetricsServer.h"
#include "events/TSyslogSender.h"
#include "net/TCustomBasicServerSocket.h"
#include "sensor/TPacketSensor.h"
#include "settings/TRegIniFile.h"

TFleetLink::TFleetLink() = default;

// Members are destroyed in reverse order of declaration, so without this hub_ would outlive
// metrics_ and sender_.
TFleetLink::~TFleetLink()
{
    // The hub goes first: no event may reach a sender being destroyed.
    hub_.reset();
}

// The settings file is read on every call; the value is trimmed, so an entry of blanks counts as
// none.
QString TFleetLink::StoredSyslogServer()
{
    TRegIniFile ini("Software\\harbinet");
    return QString::fromStdString(ini.ReadSectionText("Fleet", "SyslogServer", "")).trimmed();
}

bool TFleetLink::Start(const TCommandLine &line, QString &error)
{
    hub_ = std::make_unique<TEventHub>();
    hub_->JsonOutput = line.JsonLog;
    // The command line wins over the settings file; when neither names a server, no sender starts.
    const QString server = line.SyslogServer.isEmpty() ? StoredSyslogServer() : line.SyslogServer;
    if (!server.isEmpty() && !StartSender(server, line.SyslogCa, error))
        return false;
    // A sender that fails returns before the metrics server is tried.
    return line.MetricsListen.isEmpty() || StartMetrics(line.MetricsListen, error);
}

bool TFleetLink::StartSender(const QString &server, const QString &caFile, QString &error)
{
    TSyslogTarget target;
    // Parsed again here because the text may come from the settings file, which
    // TCommandLine::Parse never checked.
    if (!TSyslogTarget::Parse(server, target, error)) {
        error = QStringLiteral("syslog server ") + error;
        return false;
    }
    if (target.Tls && !QSslSocket::supportsSsl()) {
        error = QStringLiteral("syslog over TLS: this system's Qt has no TLS support");
        return false;
    }
    sender_ = std::make_unique<TSyslogSender>(target);
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (certificates.isEmpty()) {
            error = QStringLiteral("--syslog-ca: no PEM certificate in '%1'").arg(caFile);
            return false;
        }
        sender_->SetCaCertificates(certificates);
    }
    // Status texts become console lines, as warnings when problem is set and as information
    // otherwise.
    sender_->OnStatus = [](const QString &text, bool problem) {
        AddConsoleLine(text, problem ? logout::Priority::Warning : logout::Priority::Info);
    };
    hub_->Sender = sender_.get();
    // The metrics hold this raw pointer; the destructor's order keeps the sender alive as long as
    // hub_.
    TSyslogSender *sender = sender_.get();
    TFleetMetrics &metrics = hub_->Metrics();
    metrics.AddGauge("harbinet_syslog_queued_events", "Events waiting for the syslog collector.",
                     [sender] { return double(sender->Queued()); });
    metrics.AddCounter("harbinet_syslog_sent_events_total", "Events handed to the syslog collector's connection.",
                       [sender] { return double(sender->Sent()); });
    metrics.AddCounter("harbinet_syslog_dropped_events_total", "Events dropped because the queue was full.",
                       [sender] { return double(sender->Dropped()); });
    metrics.AddGauge("harbinet_syslog_connected", "1 while the syslog collector is connected.",
                     [sender] { return sender->Connected() ? 1.0 : 0.0; });
    AddConsoleLine(QStringLiteral("Sending events to syslog collector ") + target.ToString());
    sender_->Start();
    return true;
}

// Each sensor figure reads 0 while sensor has no packet sensor.
void TFleetLink::WatchSensor(TSensorLink &sensor)
{
    TFleetMetrics &metrics = hub_->Metrics();
    metrics.AddCounter("harbinet_capture_drops_total", "Packets the kernel dropped before the sensor saw them.",
                       [&sensor] { return sensor.Sensor() ? double(sensor.Sensor()->KernelDrops()) : 0.0; });
    metrics.AddCounter("harbinet_packets_seen_total", "Packets the sensor examined.",
                       [&sensor] { return sensor.Sensor() ? double(sensor.Sensor()->PacketsSeen()) : 0.0; });
    metrics.AddGauge("harbinet_sensor_sources_tracked", "Sources the packet sensor's fast tier holds.",
                     [&sensor] { return sensor.Sensor() ? double(sensor.Sensor()->SourcesTracked()) : 0.0; });
    metrics.AddCounter("harbinet_sensor_sources_evicted_total",
                       "Unreported sources with more than one port the sensor gave up for room.",
                       [&sensor] { return sensor.Sensor() ? double(sensor.Sensor()->SourcesEvicted()) : 0.0; });
    // Counts the connections of each TCustomBasicServerSocket child of frmPS at scrape time; 0
    // while frmPS is null.
    metrics.AddGauge("harbinet_connections_held", "Connections the listeners hold open.", [] {
        double held = 0;
        if (frmPS)
            for (const QObject *child : frmPS->children())
                if (const auto *listener = qobject_cast<const TCustomBasicServerSocket *>(child))
                    held += listener->Connections().Count();
        return held;
    });
}

bool TFleetLink::StartMetrics(const QString &listen, QString &error)
{
    QHostAddress address;
    quint16 port = 0;
    if (!TMetricsServer::ParseListen(listen, address, port, error))
        return false;
    TFleetMetrics &metrics = hub_->Metrics();
    metrics_ = std::make_unique<TMetricsServer>();
    // Render reads the hub's metrics at each request, so metrics that WatchSensor adds later are
    // served too.
    metrics_->Render = [&metrics] { return metrics.Render(); };
    if (!metrics_->Listen(address, port, error)) {
        error = QStringLiteral("--metrics-listen %1: %2").arg(listen, error);
        return false;
    }
    // Reported with the listen text as given, not with the parsed address.
    AddConsoleLine(QStringLiteral("Serving metrics at http://%1/metrics").arg(listen));
    return true;
}
